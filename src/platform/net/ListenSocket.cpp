/*
 * Wraps one listening TCP descriptor. Open builds it inside a TFd guard, Accept loops on accept4,
 * Close only shuts it down to wake a blocked Accept, and Release closes it. FClosed is shared
 * between the thread calling Close and the one in Accept.
 */
#include "platform/net/ListenSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/base/Fd.h"
#include "platform/net/SocketError.h"

namespace ss::net {

int TListenSocket::SystemBacklog() noexcept {
  // Read once: the value only matters at listen, and it seldom changes.
  static const int backlog = [] {
    int value = 0;
    // The "e" mode sets close-on-exec on the stream; an unreadable or non-positive value falls
    // back to SOMAXCONN.
    if (std::FILE* file = std::fopen("/proc/sys/net/core/somaxconn", "re")) {
      if (std::fscanf(file, "%d", &value) != 1) value = 0;
      std::fclose(file);
    }
    return value > 0 ? value : SOMAXCONN;
  }();
  return backlog;
}

TListenSocket::~TListenSocket() { Release(); }

void TListenSocket::Release() noexcept {
  if (FHandle >= 0) {
    ::close(FHandle);
    FHandle = -1;
  }
  FClosed = true;
}

void TListenSocket::Open(std::uint16_t port) {
  Release();
  base::TFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) throw ESocketError("Can't create new socket", WinSockCodeFromErrno(errno));
  int one = 1;
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int code = WinSockCodeFromErrno(errno);
    RaiseSocketError(code, "bind");
  }
  if (::listen(fd.Get(), SystemBacklog()) != 0) {
    const int code = WinSockCodeFromErrno(errno);
    RaiseSocketError(code, "listen");
  }
  // The guard hands the descriptor over only after listen succeeded; a throw above lets the guard
  // close it.
  FHandle = fd.Release();
  FClosed = false;
}

int TListenSocket::Accept() {
  for (;;) {
    if (FHandle < 0 || FClosed) return -1;
    int fd = ::accept4(FHandle, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
    // An interrupted call or a connection aborted before acceptance is retried; the FClosed check
    // stops retries after Close.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    return -1;
  }
}

void TListenSocket::Close() noexcept {
  // exchange lets only the first Close shut down; the descriptor stays open for Release.
  if (FHandle >= 0 && !FClosed.exchange(true)) ::shutdown(FHandle, SHUT_RDWR);
}

std::uint16_t TListenSocket::LocalPort() const {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (FHandle < 0 || ::getsockname(FHandle, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

}  // namespace ss::net
