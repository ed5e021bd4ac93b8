// Frames as a client writes and reads them, for the serving tests: a small
// writer of request payloads and a reader of reply values. Only the value
// types the tests use are known (Empty, Null, integer, string, object
// reference, error code, boolean).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/com/ComTypes.h"

namespace ss::dispatch::test {

using TBytes = std::vector<std::uint8_t>;

struct TWireValue {
  com::VARTYPE Type = 0;
  com::LONG Integer = 0;   // integer, boolean (-1/0), object id, error code
  std::u16string Text;     // string
};

struct TFrame {
  com::LONG ActionWord = 0;
  TBytes Payload;
};

class TPayloadWriter {
 public:
  TPayloadWriter& Integer(com::LONG value) {
    Word(3);
    Word(value);
    return *this;
  }
  TPayloadWriter& Bool(bool value) {
    Word(11);
    FBytes.push_back(value ? 0xFF : 0);
    FBytes.push_back(value ? 0xFF : 0);
    return *this;
  }
  TPayloadWriter& Text(std::u16string_view text) {
    Word(8);
    Word(static_cast<com::LONG>(text.size()));
    for (char16_t c : text) {
      FBytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
      FBytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return *this;
  }
  // The whole frame: header and payload.
  TBytes Frame(com::LONG actionWord) const {
    TBytes frame;
    Append(frame, actionWord);
    Append(frame, static_cast<com::LONG>(FBytes.size()));
    frame.insert(frame.end(), FBytes.begin(), FBytes.end());
    return frame;
  }

  static void Append(TBytes& bytes, com::LONG value) {
    const auto v = static_cast<std::uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(v >> shift));
  }

 private:
  void Word(com::LONG value) { Append(FBytes, value); }
  TBytes FBytes;
};

// Reads the values of a payload; raises std::runtime_error on anything else.
std::vector<TWireValue> ReadValues(const TBytes& payload);

// Requests of the protocol.
TBytes CreateRequest(std::u16string_view name);
TBytes LookupRequest(com::LONG objectId, std::u16string_view name);
// A method call with integer arguments (given in call order) and the result
// wanted.
TBytes InvokeRequest(com::LONG objectId, com::DISPID dispId, const std::vector<com::LONG>& arguments);
TBytes ReleaseRequest(com::LONG objectId);

}  // namespace ss::dispatch::test
