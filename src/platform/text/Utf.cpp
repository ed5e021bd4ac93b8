// UTF-16 <-> UTF-8 without any library: the conversions sit under every name
// and message the program handles, so they stay small and allocation-light.
#include "platform/text/Text.h"

namespace ss::text {
namespace {

// The code point that takes the place of each lone surrogate and each unreadable UTF-8 sequence.
constexpr char32_t kReplacement = 0xFFFD;

// Picks 1 to 4 bytes by the size of cp; for example U+00E9 gives C3 A9 and U+20AC gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Above the BMP, the 20 bits left after subtracting 0x10000 are split 10 and 10: U+1F600 leaves
// 0xF600 and becomes D83D DE00.
void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Decodes one UTF-8 sequence at text[pos]; advances pos past it, or past the
// longest valid prefix of a broken sequence (which then yields U+FFFD).
char32_t DecodeUtf8(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos++]);
  if (lead < 0x80) return lead;
  int length;
  char32_t cp;
  // Narrowing the second byte's range rejects overlong forms, encoded surrogates and values above
  // U+10FFFF in the same test that checks for a continuation byte.
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  // C0 and C1 can only start overlong forms, and 80 to BF are continuation bytes, so as a lead
  // byte they fall to the replacement below.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2; cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3; cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;        // overlong
    if (lead == 0xED) high = 0x9F;       // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4; cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;        // overlong
    if (lead == 0xF4) high = 0x8F;       // above U+10FFFF
  } else {
    return kReplacement;
  }
  for (int i = 1; i < length; ++i) {
    // A sequence cut off at the end of the text yields one U+FFFD for the bytes it had read.
    if (pos >= text.size()) return kReplacement;
    const auto c = static_cast<unsigned char>(text[pos]);
    // On a bad byte pos is left on it, so that byte starts the next decode and is not swallowed;
    // E2 41 gives U+FFFD and then 'A'.
    if (i == 1 ? (c < low || c > high) : !IsContinuation(c)) return kReplacement;
    // Each byte adds 6 bits: E2 82 AC builds 0x2, then 0x82, then 0x20AC.
    cp = (cp << 6) | (c & 0x3F);
    ++pos;
  }
  return cp;
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // A high surrogate counts as a pair only when a low surrogate follows; both units then become
    // one 4-byte sequence.
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      AppendUtf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
      ++i;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // Each UTF-8 byte yields at most one UTF-16 unit, so the byte count is an upper bound on the
  // result's length.
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) AppendUtf16(out, DecodeUtf8(text, pos));
  return out;
}

}  // namespace ss::text
