// TWireRelay: a loopback relay between one client and a server port that
// keeps every byte it carries, each direction apart, so tests can look at
// what travelled on the wire. It listens on 127.0.0.1 (port chosen by the
// system), takes one connection, connects it to the target and copies both
// ways on a thread of its own until either side closes. Every wait is bounded
// or woken; the destructor ends and joins the thread. The bytes may be read
// from the test's thread at any time.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ss::intercept::test {

class TWireRelay {
 public:
  using TBytes = std::vector<std::uint8_t>;

  explicit TWireRelay(std::uint16_t target) : FTarget(target) {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(FListen, 1) != 0 || ::getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("the relay cannot listen");
    }
    FPort = ntohs(address.sin_port);
    FStop = ::eventfd(0, EFD_CLOEXEC);
    FThread = std::thread([this] { Run(); });
  }
  ~TWireRelay() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(FStop, &one, sizeof one);
    FThread.join();
    ::close(FStop);
    ::close(FListen);
  }
  TWireRelay(const TWireRelay&) = delete;
  TWireRelay& operator=(const TWireRelay&) = delete;

  std::uint16_t Port() const noexcept { return FPort; }
  // What the client sent, and what the server sent back.
  TBytes Upstream() const {
    std::lock_guard lock(FLock);
    return FUp;
  }
  TBytes Downstream() const {
    std::lock_guard lock(FLock);
    return FDown;
  }

 private:
  static sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
  }

  // Waits for fd or the stop; false on stop.
  bool Await(int fd) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {FStop, POLLIN, 0}};
    return ::poll(fds, 2, -1) > 0 && (fds[1].revents & POLLIN) == 0;
  }

  void Run() {
    if (!Await(FListen)) return;
    const int client = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(FTarget);
    if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(client);
      if (server >= 0) ::close(server);
      return;
    }
    Copy(client, server);
    ::close(client);
    ::close(server);
  }

  void Copy(int client, int server) {
    std::uint8_t buffer[64 * 1024];
    for (;;) {
      pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {FStop, POLLIN, 0}};
      if (::poll(fds, 3, -1) <= 0 || (fds[2].revents & POLLIN) != 0) return;
      for (int side = 0; side < 2; ++side) {
        if ((fds[side].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t n = ::recv(fds[side].fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;  // either side closing ends the relay, closing both
        {
          std::lock_guard lock(FLock);
          TBytes& record = side == 0 ? FUp : FDown;
          record.insert(record.end(), buffer, buffer + n);
        }
        const int to = side == 0 ? server : client;
        for (ssize_t sent = 0; sent < n;) {
          const ssize_t m = ::send(to, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
          if (m <= 0) return;
          sent += m;
        }
      }
    }
  }

  std::uint16_t FTarget;
  std::uint16_t FPort = 0;
  int FListen = -1;
  int FStop = -1;
  mutable std::mutex FLock;
  TBytes FUp;    // guarded by FLock
  TBytes FDown;  // guarded by FLock
  std::thread FThread;
};

}  // namespace ss::intercept::test
