#include "platform/net/HostNames.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

namespace ss::net {

// The text is tried as IPv4, then as IPv6, in one sockaddr_storage; length tells getnameinfo which
// form was filled.
std::string LookupHostName(const std::string& address) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (auto* v4 = reinterpret_cast<sockaddr_in*>(&storage); ::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    length = sizeof(sockaddr_in);
  } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
             ::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    length = sizeof(sockaddr_in6);
  } else {
    // Text that parses as neither family gives an empty name, like an address the resolver cannot
    // name.
    return {};
  }
  char host[NI_MAXHOST] = {};
  // NI_NAMEREQD: an address without a name gives no text, not the address.
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&storage), length, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
    return {};
  return host;
}

}  // namespace ss::net
