/*
 * Implements TWinSocket on POSIX sockets: a blocking client connect through getaddrinfo, receive
 * and send loops that retry on EINTR and turn other errno failures into WinSock-coded
 * ESocketError, poll()-based waits, and address queries. The owning thread is the only writer of
 * the descriptor, and FClosed is the one field other threads touch. Close flips FClosed atomically
 * and shuts the connection down, so ReceiveBuf and SendBuf return 0 from then on, and a blocked
 * recv or poll wakes. Every socket made or adopted here gets TCP_NODELAY.
 */
#include "platform/net/WinSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>

#include "platform/base/Errors.h"
#include "platform/base/Fd.h"
#include "platform/base/ScopeGuard.h"
#include "platform/net/SocketError.h"

namespace ss::net {

namespace {

// Turns off Nagle's algorithm so small writes go out at once; the setsockopt result is not
// checked.
void SetNoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Reads the IPv4 address of the peer (peer true) or of the local end; a failure raises
// ESocketError naming the call that failed.
sockaddr_in AddressOf(int fd, bool peer) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0) RaiseLastSocketError(peer ? "getpeername" : "getsockname");
  return addr;
}

}  // namespace

// A negative fd makes an empty socket that counts as closed, so Connected is false and receives
// and sends return 0.
TWinSocket::TWinSocket(int fd) : FHandle(fd), FClosed(fd < 0) {
  if (fd >= 0) SetNoDelay(fd);
}

// The descriptor is closed only here and in Connect, never in Close, so a thread calling Close
// never acts on a descriptor number that has been reused.
TWinSocket::~TWinSocket() {
  if (FHandle >= 0) ::close(FHandle);
}

void TWinSocket::Connect(const std::string& host, std::uint16_t port) {
  // Any earlier connection is dropped first, and FClosed is set so that Connected stays false if
  // the lookup or every connect fails.
  if (FHandle >= 0) {
    ::close(FHandle);
    FHandle = -1;
    FClosed = true;
  }
  // A descriptor from socket() starts out blocking, so the flag is reset to match it.
  FNonBlocking = false;
  addrinfo hints{};
  // Only IPv4 results are requested, matching the sockaddr_in that the address queries read.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  // getaddrinfo reports failure through its EAI_* return value, not errno, so it needs its own
  // mapping.
  if (rc != 0) RaiseSocketError(WinSockCodeFromAddrInfo(rc), "getaddrinfo");
  // Frees the result list on every exit, including the raise below and the return from inside the
  // loop.
  const base::TScopeGuard freeFound([found] { ::freeaddrinfo(found); });
  // This code is reported only when the list yields no attempt at all; otherwise each failed
  // candidate overwrites it, so the raise names the last failure.
  int lastError = WSAECONNREFUSED;
  for (addrinfo* a = found; a; a = a->ai_next) {
    // TFd closes the descriptor if this candidate fails, and SOCK_CLOEXEC keeps it out of child
    // processes.
    base::TFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!fd) {
      lastError = WinSockCodeFromErrno(errno);
      continue;
    }
    int c;
    do {
      c = ::connect(fd.Get(), a->ai_addr, a->ai_addrlen);
    } while (c != 0 && errno == EINTR);
    if (c == 0) {
      SetNoDelay(fd.Get());
      // Release hands the descriptor to the object, so TFd no longer closes it.
      FHandle = fd.Release();
      FClosed = false;
      return;
    }
    lastError = WinSockCodeFromErrno(errno);
  }
  RaiseSocketError(lastError, "connect");
}

bool TWinSocket::Connected() const noexcept { return FHandle >= 0 && !FClosed.load(); }

void TWinSocket::SetNonBlocking(bool nonBlocking) {
  if (FHandle < 0) return;
  int on = nonBlocking ? 1 : 0;
  // Failures are reported under the API name 'ioctlsocket'; a socket without a descriptor returns
  // earlier and keeps its old flag.
  if (::ioctl(FHandle, FIONBIO, &on) != 0) RaiseLastSocketError("ioctlsocket");
  FNonBlocking = nonBlocking;
}

int TWinSocket::ReceiveBuf(void* buffer, int count) {
  // Zero or negative counts and closed sockets return 0 without touching the descriptor, and
  // callers read 0 as end-of-file.
  if (count <= 0) return 0;
  if (FHandle < 0 || FClosed) return 0;
  for (;;) {
    // recv returns 0 when the peer has closed, and that 0 passes straight through as the
    // end-of-file result.
    ssize_t n = ::recv(FHandle, buffer, static_cast<size_t>(count), 0);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kWouldBlock;
    // The code is taken from errno before Close runs, since shutdown may overwrite errno.
    int code = WinSockCodeFromErrno(errno);
    Close();
    RaiseSocketError(code, "recv");
  }
}

int TWinSocket::SendBuf(const void* buffer, int count) {
  if (count <= 0) return 0;
  if (FHandle < 0 || FClosed) return 0;
  for (;;) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE, so it
    // becomes an ESocketError.
    ssize_t n = ::send(FHandle, buffer, static_cast<size_t>(count), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return kWouldBlock;
    int code = WinSockCodeFromErrno(errno);
    Close();
    RaiseSocketError(code, "send");
  }
}

// The deadline is fixed once, and each pass turns the time left into whole milliseconds, rounding
// down. For example, with 2500 µs left, poll waits 2 ms, then 0 ms, and the loop keeps going until
// now passes the deadline, so the full limit is waited. A negative limit polls with -1, meaning no
// limit.
bool TWinSocket::WaitFor(short events, std::int64_t timeoutMicros) {
  if (FHandle < 0) throw ESocketConnectionError(SocketErrorText(WSAENOTSOCK));
  pollfd p{FHandle, events, 0};
  using Clock = std::chrono::steady_clock;
  // A negative limit is clamped so that no negative duration is added; the deadline is not used in
  // that case.
  const auto deadline = Clock::now() + std::chrono::microseconds(timeoutMicros < 0 ? 0 : timeoutMicros);
  for (;;) {
    int timeoutMs = -1;
    if (timeoutMicros >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
      if (left < 0) left = 0;
      // poll() counts whole milliseconds; a sub-millisecond limit is a bare test.
      timeoutMs = left >= INT_MAX / 2 * 1000LL ? INT_MAX / 2 : static_cast<int>(left / 1000);
    }
    int rc = ::poll(&p, 1, timeoutMs);
    // Any reported event counts as ready, including POLLHUP or POLLERR, which poll reports
    // unasked; the caller learns the real state from the receive or send that follows.
    if (rc > 0) return true;
    if (rc == 0) {
      // A 0 before the deadline comes from rounding the time left down, so the loop polls again
      // for the remainder.
      if (timeoutMicros >= 0 && Clock::now() >= deadline) return false;
      continue;
    }
    if (errno == EINTR) continue;
    throw ESocketConnectionError(SocketErrorText(WinSockCodeFromErrno(errno)));
  }
}

// POLLRDHUP also wakes when the peer shuts down its sending side, so a close counts as input; a
// receive then returns 0.
bool TWinSocket::WaitForData(std::int64_t timeoutMicros) { return WaitFor(POLLIN | POLLRDHUP, timeoutMicros); }

bool TWinSocket::WaitForWrite(std::int64_t timeoutMicros) { return WaitFor(POLLOUT, timeoutMicros); }

// exchange lets only the first caller shut down; later calls, from any thread, do nothing.
void TWinSocket::Close() noexcept {
  // shutdown() wakes a receive or a poll() blocked on the socket at once; the
  // descriptor itself stays open until the owner destroys the object, so no
  // other thread can ever act on a reused descriptor number.
  if (FHandle >= 0 && !FClosed.exchange(true)) ::shutdown(FHandle, SHUT_RDWR);
}

// sockaddr_in holds the port in network byte order, so ntohs converts it.
std::uint16_t TWinSocket::LocalPort() const { return ntohs(AddressOf(FHandle, false).sin_port); }

std::uint16_t TWinSocket::RemotePort() const { return ntohs(AddressOf(FHandle, true).sin_port); }

std::string TWinSocket::RemoteAddress() const {
  sockaddr_in addr = AddressOf(FHandle, true);
  // The buffer is zero-filled, so the result is an empty string if inet_ntop fails.
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &addr.sin_addr, buf, sizeof buf);
  return buf;
}

std::string TWinSocket::RemoteHost() const {
  sockaddr_in addr = AddressOf(FHandle, true);
  char host[NI_MAXHOST] = {};
  // NI_NAMEREQD makes getnameinfo fail, rather than return the numeric form, when the address has
  // no name; that failure is what leads to the dotted-address fallback.
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&addr), sizeof addr, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
    return RemoteAddress();
  return host;
}

}  // namespace ss::net
