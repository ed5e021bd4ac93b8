/*
 * The load tool's client side of the wire exchange over a blocking loopback TCP socket. Every send
 * and receive waits at most kStepLimitMs. A frame is an 8-byte header (action word, then payload
 * length, both 32-bit little-endian) followed by the payload. Create, Lookup and Invoke each send
 * one request through SendAll and read one reply, then check its action word and sizes. Create and
 * Lookup reuse FPayload as the reply buffer, and every failure throws std::runtime_error.
 */
#include "LoadConnection.h"

#include <poll.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace ss::dispatch::load {

namespace {

// Little-endian 32-bit read, e.g. bytes 04 DB 00 00 give 0xDB04.
std::int32_t Get(const std::uint8_t* bytes) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                                   static_cast<std::uint32_t>(bytes[2]) << 16 |
                                   static_cast<std::uint32_t>(bytes[3]) << 24);
}

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

}  // namespace

TLoadConnection::TLoadConnection(std::uint16_t port) {
  FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FFd < 0) Fail(std::string("socket: ") + std::strerror(errno));
  int one = 1;
  ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Every blocking receive and send is bounded.
  timeval limit{kStepLimitMs / 1000, 0};
  ::setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(FFd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // Saved first because close may overwrite errno.
    const int error = errno;
    ::close(FFd);
    FFd = -1;
    Fail(std::string("connect: ") + std::strerror(error));
  }
}

bool TLoadConnection::ClosedByServer(int waitMs) {
  pollfd ready{FFd, POLLIN | POLLRDHUP, 0};
  // A result other than 1 means a timeout or poll error, reported as still open.
  if (::poll(&ready, 1, waitMs) != 1) return false;
  if ((ready.revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0) return true;
  std::uint8_t byte = 0;
  // Readable but not hung up: a peek of 0 bytes means an orderly close, and a negative result an
  // error, while unread data leaves it counted as open and in the buffer.
  return ::recv(FFd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

TLoadConnection::~TLoadConnection() {
  if (FFd >= 0) ::close(FFd);
}

void TLoadConnection::SendAll(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a closed peer surface as an error here instead of raising SIGPIPE.
    const ssize_t n = ::send(FFd, data, size, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      Fail("the server took nothing in time");
    } else {
      Fail(std::string("send: ") + std::strerror(errno));
    }
  }
}

void TLoadConnection::ReceiveExact(std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(FFd, data, size, 0);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n == 0) {
      Fail("the server closed the connection");
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN) {
      Fail("the server did not answer in time");
    } else {
      Fail(std::string("recv: ") + std::strerror(errno));
    }
  }
}

std::int32_t TLoadConnection::ReceiveFrame(TBytes& payload) {
  std::uint8_t header[8];
  ReceiveExact(header, sizeof header);
  const std::int32_t length = Get(header + 4);
  // Rejected before resize, so a corrupt header cannot force an allocation above 1 MiB.
  if (length < 0 || length > (1 << 20)) Fail("implausible reply length");
  payload.resize(static_cast<std::size_t>(length));
  ReceiveExact(payload.data(), payload.size());
  return Get(header);
}

std::int32_t TLoadConnection::Create(const std::u16string& progId) {
  SendAll(CreateFrame(progId));
  if (ReceiveFrame(FPayload) != static_cast<std::int32_t>(0xDB04) || FPayload.size() != 8) Fail("create refused");
  return Get(FPayload.data() + 4);
}

std::int32_t TLoadConnection::Lookup(std::int32_t id, const std::u16string& name) {
  SendAll(LookupFrame(id, name));
  // A valid reply has 16 payload bytes and a zero second word, and the dispatch id is read from
  // offset 12.
  if (ReceiveFrame(FPayload) != static_cast<std::int32_t>(0xDB03) || FPayload.size() != 16 || Get(FPayload.data() + 4))
    Fail("lookup refused");
  return Get(FPayload.data() + 12);
}

std::int32_t TLoadConnection::Invoke(const TBytes& request) {
  SendAll(request);
  std::uint8_t reply[kInvokeReplySize];
  // Reads a fixed 24 bytes instead of using ReceiveFrame: action 0xDB02, length 16, a zero word at
  // offset 12 and the result at offset 20.
  ReceiveExact(reply, sizeof reply);
  if (Get(reply) != static_cast<std::int32_t>(0xDB02) || Get(reply + 4) != 16 || Get(reply + 12) != 0)
    Fail("invoke failed");
  return Get(reply + 20);
}

}  // namespace ss::dispatch::load
