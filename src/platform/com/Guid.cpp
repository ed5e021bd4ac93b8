// GUID text forms: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and its unbraced
// literal form, and a hash for unordered containers.
#include <cstring>
#include <stdexcept>

#include "platform/com/ComTypes.h"

namespace ss::com {
namespace {

constexpr std::size_t kUnbracedLength = 36;  // 32 hex digits and 4 dashes
constexpr std::size_t kBracedLength = kUnbracedLength + 2;

// Works on char32_t so narrow and UTF-16 characters share one test; any character outside the
// three ranges gives -1.
int HexValue(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// Reads the 36-character unbraced form; works for narrow and wide text.
template <typename Char>
bool ParseUnbraced(const Char* text, GUID& out) {
  // Positions of the dashes; every other position holds one hex digit.
  auto isDash = [](std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; };
  // Zeroed because each byte is built by shifting in two digits, high nibble first.
  std::uint8_t bytes[16] = {};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < kUnbracedLength; ++i) {
    const char32_t c = static_cast<char32_t>(text[i]);
    if (isDash(i)) {
      if (c != '-') return false;
      continue;
    }
    const int v = HexValue(c);
    if (v < 0) return false;
    // For digits C then A, byte 0 becomes 0x0C and then 0xCA.
    bytes[nibble / 2] = static_cast<std::uint8_t>(bytes[nibble / 2] << 4 | v);
    ++nibble;
  }
  GUID g{};
  // Bytes 0 to 7 fill Data1, Data2 and Data3 big-endian, in text order, so CA6564C2-4683 gives
  // Data1 0xCA6564C2 and Data2 0x4683; Data4 keeps its bytes as written.
  g.Data1 = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
            static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
  g.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  g.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
  std::memcpy(g.Data4, bytes + 8, 8);
  // out is written only after every character is checked, so a failed parse leaves it unchanged.
  out = g;
  return true;
}

template <typename Char>
HRESULT ParseBraced(const Char* text, std::size_t length, GUID& out) {
  // The length test comes first, so text[0] and text[37] are read only when in range.
  if (length != kBracedLength || text[0] != '{' || text[kBracedLength - 1] != '}') return CO_E_CLASSSTRING;
  return ParseUnbraced(text + 1, out) ? S_OK : CO_E_CLASSSTRING;
}

}  // namespace

HRESULT GuidFromString(std::string_view text, GUID& out) {
  return ParseBraced(text.data(), text.size(), out);
}

HRESULT GuidFromString(std::u16string_view text, GUID& out) {
  return ParseBraced(text.data(), text.size(), out);
}

// Prints each field from its top nibble down in the layout ParseUnbraced reads, so parsing the
// result gives the same GUID back.
std::string GuidToString(const GUID& guid) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(kBracedLength);
  auto put = [&](std::uint64_t value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) s.push_back(kDigits[(value >> shift) & 0xF]);
  };
  s.push_back('{');
  put(guid.Data1, 8);
  s.push_back('-');
  put(guid.Data2, 4);
  s.push_back('-');
  put(guid.Data3, 4);
  s.push_back('-');
  put(guid.Data4[0], 2);
  put(guid.Data4[1], 2);
  s.push_back('-');
  for (int i = 2; i < 8; ++i) put(guid.Data4[i], 2);
  s.push_back('}');
  return s;
}

std::u16string GuidToU16String(const GUID& guid) {
  const std::string narrow = GuidToString(guid);
  return std::u16string(narrow.begin(), narrow.end());
}

// The size is checked before parsing because ParseUnbraced reads 36 characters without a bound.
GUID MakeGuid(std::string_view text) {
  GUID g{};
  if (text.size() != kUnbracedLength || !ParseUnbraced(text.data(), g))
    throw std::invalid_argument("Invalid GUID literal: " + std::string(text));
  return g;
}

// Reads the 16 bytes as two 64-bit halves in host byte order; GUID has no padding, so equal GUIDs
// hash equally.
std::size_t GuidHash::operator()(const GUID& g) const noexcept {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  std::memcpy(&lo, &g, 8);
  std::memcpy(&hi, reinterpret_cast<const char*>(&g) + 8, 8);
  // Mix the two halves (constants of a 64-bit multiplicative hash).
  std::uint64_t h = lo * 0x9E3779B97F4A7C15ull;
  h ^= hi + 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
  h ^= h >> 31;
  return static_cast<std::size_t>(h);
}

}  // namespace ss::com
