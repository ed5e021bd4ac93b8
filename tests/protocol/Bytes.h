// Byte vectors for protocol tests: written as hex text ("03 00 00 00"),
// compared and printed as hex text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/ComPtr.h"
#include "protocol/DataBlock.h"

namespace ss::protocol::test {

using TBytes = std::vector<std::uint8_t>;

// "03 00 0a ff" -> {3, 0, 10, 255}; blanks, commas and line breaks are ignored.
inline TBytes Hex(std::string_view text) {
  TBytes bytes;
  int high = -1;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else if (c == ' ' || c == ',' || c == '\n') continue;
    else throw std::invalid_argument("not hex text");
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return bytes;
}

inline std::string ToHex(const TBytes& bytes) {
  std::string text;
  char digits[4];
  for (std::uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, text.empty() ? "%02X" : " %02X", b);
    text += digits;
  }
  return text;
}

inline TBytes operator+(TBytes a, const TBytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The whole frame of a block (length stamped).
inline TBytes FrameOf(IDataBlock& block) {
  const auto* p = static_cast<const std::uint8_t*>(block.FrameMemory());
  return TBytes(p, p + block.HeaderSize() + block.PayloadSize());
}

// The payload of a block.
inline TBytes PayloadOf(IDataBlock& block) {
  TBytes frame = FrameOf(block);
  return TBytes(frame.begin() + block.HeaderSize(), frame.end());
}

// A new block whose payload holds bytes, ready to be read.
inline com::TComPtr<IDataBlock> BlockWithPayload(const TBytes& bytes) {
  com::TComPtr<IDataBlock> block = TDataBlock::Create();
  block->WriteBytes(bytes.data(), static_cast<com::LONG>(bytes.size()));
  return block;
}

}  // namespace ss::protocol::test
