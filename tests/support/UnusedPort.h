// Ports for the servers a test starts: whether one accepts on loopback now,
// and a TCP port for a server that a test starts on a port it must name in
// advance. The port comes from below the system's range of ephemeral ports,
// so no outgoing connection of another test running beside this one can take
// it between the pick and the server's own bind (a port picked by binding to
// 0 and closing can be taken that way). Free when picked: bound once and let
// go. Header only; any thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>

namespace ss::testing {

inline bool PortIsFree(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return free;
}

// Whether a server accepts connections on the loopback port now (a
// connection is made and closed at once).
inline bool LoopbackAccepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// A port from 10000 to 32767 (what a settings page accepts too); 0 when none
// is free.
inline std::uint16_t UnusedPort() {
  unsigned low = 32768;  // the kernel's default start of the ephemeral range
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
  constexpr unsigned kFirst = 10000;
  const unsigned end = low > kFirst + 100 && low < 32768 ? low : 32768;
  std::mt19937 pick(std::random_device{}());
  std::uniform_int_distribution<unsigned> candidates(kFirst, end - 1);
  for (int attempt = 0; attempt < 500; ++attempt) {
    const auto port = static_cast<std::uint16_t>(candidates(pick));
    if (PortIsFree(port)) return port;
  }
  return 0;
}

}  // namespace ss::testing
