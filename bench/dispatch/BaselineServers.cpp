#include "BaselineServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace ss::dispatch::load {

// Short reads are looped over: a 100-byte request arriving as 60 + 40 bytes takes two recv calls.
// EINTR is retried. A return of 0 (the peer closed) or any other error gives false.
bool ReadExact(int fd, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into a failed send instead of a SIGPIPE.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

TPlainListener::TPlainListener() {
  FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(FFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // sin_port stays 0 from the value-initialisation, so the kernel picks the port and getsockname
  // reports it.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (FFd < 0 || ::bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(FFd, 128) != 0 || ::getsockname(FFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("the baseline server cannot listen");
  }
  FPort = ntohs(address.sin_port);
}

TPlainListener::~TPlainListener() {
  if (FFd >= 0) ::close(FFd);
}

int TPlainListener::Accept() {
  for (;;) {
    const int fd = ::accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return fd;
    }
    // Interrupted and aborted accepts are retried. Any other error, such as the one after
    // Shutdown, ends with -1.
    if (errno != EINTR && errno != ECONNABORTED) return -1;
  }
}

void TPlainListener::Shutdown() { ::shutdown(FFd, SHUT_RDWR); }

// ---- Ping-pong ------------------------------------------------------------------

TPingPongServer::TPingPongServer(std::size_t requestSize, TBytes reply)
    : FRequestSize(requestSize), FReply(std::move(reply)) {
  FAcceptThread = std::thread([this] { AcceptLoop(); });
}

void TPingPongServer::AcceptLoop() {
  for (;;) {
    const int fd = FListener.Accept();
    if (fd < 0) return;
    std::lock_guard lock(FLock);
    // The descriptor and its thread are recorded under FLock because Stop swaps both lists out
    // under the same lock.
    FConnections.push_back(fd);
    FThreads.emplace_back([this, fd] { Serve(fd); });
  }
}

void TPingPongServer::Serve(int fd) {
  std::vector<std::uint8_t> request(FRequestSize);
  while (ReadExact(fd, request.data(), request.size()) && WriteAll(fd, FReply.data(), FReply.size())) {
  }
}

void TPingPongServer::Stop() {
  // A Stop that has already run leaves the accept thread unjoinable, so the destructor's second
  // Stop does nothing.
  if (!FAcceptThread.joinable()) return;
  FListener.Shutdown();
  // The accept thread is joined before the swap, so no connection can be added after the lists are
  // taken.
  FAcceptThread.join();
  std::vector<std::thread> threads;
  std::vector<int> connections;
  {
    std::lock_guard lock(FLock);
    threads.swap(FThreads);
    connections.swap(FConnections);
  }
  // Shutting down each connection wakes its Serve thread from recv. The descriptors are closed
  // only after the joins, so none is reused while a thread still reads it.
  for (int fd : connections) ::shutdown(fd, SHUT_RDWR);
  for (auto& thread : threads) thread.join();
  for (int fd : connections) ::close(fd);
}

// ---- Thread pool ----------------------------------------------------------------

TPoolServer::TPoolServer(int workers, std::size_t requestSize, TBytes reply)
    : FRequestSize(requestSize), FReply(std::move(reply)) {
  for (int i = 0; i < workers; ++i) FWorkers.emplace_back([this] { Work(); });
}

void TPoolServer::Work() {
  std::vector<std::uint8_t> request(FRequestSize);
  for (;;) {
    const int fd = FListener.Accept();
    if (fd < 0) return;
    // One request per connection. The worker then reads until the client closes, so the client
    // always leaves first.
    if (ReadExact(fd, request.data(), request.size()) && WriteAll(fd, FReply.data(), FReply.size())) {
      std::uint8_t byte;
      while (::recv(fd, &byte, 1, 0) > 0) {
      }
    }
    ::close(fd);
  }
}

void TPoolServer::Stop() {
  // The worker list is cleared after the joins, which makes a repeated Stop a no-op.
  if (FWorkers.empty()) return;
  FListener.Shutdown();
  for (auto& worker : FWorkers) worker.join();
  FWorkers.clear();
}

}  // namespace ss::dispatch::load
