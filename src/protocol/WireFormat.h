// The frame on the wire: constants of the 8-byte header and the marker check.
//
// Frame layout (all integers little-endian, two's complement):
//   bytes 0-3  action word: bits 8-15 marker, bits 0-7 action code,
//              bits 16-31 zero in every block the server builds (never read)
//   bytes 4-7  payload length: signed 32-bit count of the bytes that follow
//   bytes 8-   payload: a sequence of encoded values (see ValueCodec.h)
// Everything here is constant or a pure function; any thread may use it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/com/ComTypes.h"

namespace ss::protocol {

// Size of the frame header in bytes.
inline constexpr com::LONG kHeaderSize = 8;
// Largest frame the block holds: its cursors and length are signed 32-bit.
inline constexpr std::int64_t kMaxFrameSize = 0x7FFFFFFF;

// Markers: the action word masked with kMarkerMask.
inline constexpr com::LONG kMarkerMask = 0xFF00;
inline constexpr com::LONG CallMarker = 0xDA00;   // a request the receiver interprets
inline constexpr com::LONG ReplyMarker = 0xDB00;  // a reply to the request being awaited

// Action codes: the action word masked with kActionMask.
inline constexpr com::LONG kActionMask = 0xFF;
inline constexpr com::LONG ActionError = 0x01;         // reply payload: the message text
inline constexpr com::LONG ActionInvoke = 0x02;
inline constexpr com::LONG ActionLookupName = 0x03;
inline constexpr com::LONG ActionCreate = 0x04;
inline constexpr com::LONG ActionRelease = 0x05;       // never answered
inline constexpr com::LONG ActionServerList = 0x10;
inline constexpr com::LONG ActionAppServerList = 0x12;

// The message of every refused frame.
inline constexpr const char* kInvalidDataPacket = "Invalid data packet";

// Accepts an action word whose marker is CallMarker or ReplyMarker (bits
// 16-31 are ignored); raises EError "Invalid data packet" for any other.
void CheckMarker(com::LONG actionWord);

// A whole error reply (0xDB01) carrying message (UTF-8) as its one string
// value, as the interpreter answers a failed request; for a refusal sent
// before any interpreter exists.
std::vector<std::uint8_t> ErrorReplyFrame(std::string_view message);

// Little-endian 32-bit integers in a byte buffer.
inline com::LONG ReadLong(const void* bytes) noexcept {
  const auto* b = static_cast<const std::uint8_t*>(bytes);
  return static_cast<com::LONG>(static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                                static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24);
}
inline void WriteLong(void* bytes, com::LONG value) noexcept {
  auto* b = static_cast<std::uint8_t*>(bytes);
  const auto v = static_cast<std::uint32_t>(value);
  b[0] = static_cast<std::uint8_t>(v);
  b[1] = static_cast<std::uint8_t>(v >> 8);
  b[2] = static_cast<std::uint8_t>(v >> 16);
  b[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace ss::protocol
