/*
 * Checks the marker of an action word and builds a complete error-reply frame: the 8-byte header,
 * a string type tag, a count of UTF-16 units and the units themselves.
 */
#include "protocol/WireFormat.h"

#include "platform/base/Errors.h"
#include "platform/text/Text.h"

namespace ss::protocol {

void CheckMarker(com::LONG actionWord) {
  const com::LONG marker = actionWord & kMarkerMask;
  // Only bits 8-15 are compared, so 0x0000DA02 and 0x1234DA02 both pass, while 0xDC02 throws.
  if (marker != CallMarker && marker != ReplyMarker) throw EError(kInvalidDataPacket);
}

std::vector<std::uint8_t> ErrorReplyFrame(std::string_view message) {
  constexpr com::LONG kStringType = 8;  // VT_BSTR
  const std::u16string text = text::Utf8ToUtf16(message);
  const com::LONG units = static_cast<com::LONG>(text.size());
  // For the message "ok", units is 2 and the frame is 8 + 8 + 4 = 20 bytes, so the payload length
  // written at offset 4 is 12.
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(kHeaderSize + 8 + 2 * units));
  WriteLong(frame.data(), ReplyMarker | ActionError);
  WriteLong(frame.data() + 4, static_cast<com::LONG>(frame.size()) - kHeaderSize);
  WriteLong(frame.data() + 8, kStringType);
  WriteLong(frame.data() + 12, units);
  for (com::LONG i = 0; i < units; ++i) {
    // Each UTF-16 unit is written low byte first at 16 + 2i. A character outside the BMP takes two
    // units, and both are included in units.
    frame[static_cast<std::size_t>(16 + 2 * i)] = static_cast<std::uint8_t>(text[i] & 0xFF);
    frame[static_cast<std::size_t>(17 + 2 * i)] = static_cast<std::uint8_t>(text[i] >> 8);
  }
  return frame;
}

}  // namespace ss::protocol
