// The soak's hostile clients, each a kind of misbehaviour a server on a
// network meets, written byte for byte on raw loopback sockets (frames as
// docs/protocol.md gives them). RunHostile makes one connection of a kind
// and returns when it is done with it; every wait on the server is bounded.
//
//   garbage   bytes that are no frame
//   huge      a header declaring a payload of almost 2 GiB, then a trickle
//   trickle   a create request sent a few bytes at a time, then dropped
//   reset     half a request, then a reset (SO_LINGER 0)
//   unknown   a request with an action code nobody knows; reads the refusal
//   nesting   a create request whose name is arrays nested 200 deep
//   flood     30 create requests at once, closed without reading a reply
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ss::soak {

enum class THostileKind { Garbage, Huge, Trickle, Reset, Unknown, Nesting, Flood };

const std::vector<THostileKind>& AllHostileKinds();
const char* HostileName(THostileKind kind);
// False when name is no kind.
bool HostileFromName(const std::string& name, THostileKind& kind);

// One connection of this kind to 127.0.0.1:port. False when the server
// could not be reached (refused, or no answer in time).
bool RunHostile(THostileKind kind, std::uint16_t port, std::uint32_t seed);

// Holds `count` idle connections open at once for a moment, then closes
// them: the port's cache of connection threads is as full as it gets.
void WarmConnections(std::uint16_t port, int count);

// A create request for progId, as a client writes it.
std::vector<std::uint8_t> CreateFrame(const std::u16string& progId);

}  // namespace ss::soak
