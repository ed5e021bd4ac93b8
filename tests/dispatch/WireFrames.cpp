/*
 * Decodes reply payloads into lists of TWireValue and builds the request frames the tests send,
 * using TPayloadWriter. Each value starts with a 32-bit little-endian type word whose low 16 bits
 * decide how much follows. ReadValues walks the payload to its end and raises on a truncated value
 * or an unknown type.
 */
#include "WireFrames.h"

namespace ss::dispatch::test {

namespace {

com::LONG ReadLong(const TBytes& bytes, std::size_t& at) {
  // Checks the bounds first, so a truncated payload raises instead of reading past the end.
  if (at + 4 > bytes.size()) throw std::runtime_error("payload ends inside a value");
  const std::uint32_t v = static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
                          static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
                          static_cast<std::uint32_t>(bytes[at + 3]) << 24;
  at += 4;
  return static_cast<com::LONG>(v);
}

}  // namespace

std::vector<TWireValue> ReadValues(const TBytes& payload) {
  std::vector<TWireValue> values;
  std::size_t at = 0;
  while (at < payload.size()) {
    TWireValue value;
    value.Type = static_cast<com::VARTYPE>(ReadLong(payload, at) & 0xFFFF);
    switch (value.Type) {
      // Types 0 and 1 carry nothing after their type word.
      case 0:
      case 1:
        break;
      case 3:
      case 9:
      case 10:
        value.Integer = ReadLong(payload, at);
        break;
      case 11:
        if (at + 2 > payload.size()) throw std::runtime_error("payload ends inside a boolean");
        // A boolean is two bytes, and any nonzero byte reads as -1; TPayloadWriter::Bool writes FF
        // FF for true.
        value.Integer = payload[at] != 0 || payload[at + 1] != 0 ? -1 : 0;
        at += 2;
        break;
      case 8: {
        const com::LONG count = ReadLong(payload, at);
        // count is in UTF-16 units, two bytes each, low byte first, and a negative count is
        // rejected. After its type word, u"ab" arrives as 02 00 00 00 61 00 62 00.
        if (count < 0 || at + 2 * static_cast<std::size_t>(count) > payload.size())
          throw std::runtime_error("payload ends inside a string");
        for (com::LONG i = 0; i < count; ++i, at += 2)
          value.Text.push_back(static_cast<char16_t>(payload[at] | payload[at + 1] << 8));
        break;
      }
      default:
        throw std::runtime_error("a value type the tests do not read: " + std::to_string(value.Type));
    }
    values.push_back(std::move(value));
  }
  return values;
}

TBytes CreateRequest(std::u16string_view name) { return TPayloadWriter().Text(name).Frame(0xDA04); }

TBytes LookupRequest(com::LONG objectId, std::u16string_view name) {
  return TPayloadWriter().Integer(objectId).Text(name).Frame(0xDA03);
}

TBytes InvokeRequest(com::LONG objectId, com::DISPID dispId, const std::vector<com::LONG>& arguments) {
  TPayloadWriter writer;
  // In order: object id, dispatch id, 1 for a method call, true to ask for the result, then the
  // argument count and a 0.
  writer.Integer(objectId).Integer(dispId).Integer(1 /* method */).Bool(true);
  writer.Integer(static_cast<com::LONG>(arguments.size())).Integer(0);
  // The parameter record holds the last argument first.
  for (auto it = arguments.rbegin(); it != arguments.rend(); ++it) writer.Integer(*it);
  return writer.Frame(0xDA02);
}

TBytes ReleaseRequest(com::LONG objectId) { return TPayloadWriter().Integer(objectId).Frame(0xDA05); }

}  // namespace ss::dispatch::test
