// Integer parsing for texts read back from the settings store.
#include "platform/text/Text.h"

namespace ss::text {

bool TryStrToInt(std::string_view text, std::int32_t& value) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  // Only leading spaces are skipped; a space after the sign or after the digits fails at the digit
  // loop.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  bool hex = false;
  if (i < text.size() && text[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  } else if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  }
  // Fails on an empty text, on spaces only, and on a sign or hex prefix with no digits after it
  // ("-", "$", "0x").
  if (i == text.size()) return false;
  std::uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (hex && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    magnitude = magnitude * (hex ? 16 : 10) + digit;
    // Checking after every digit keeps the 64-bit magnitude from overflowing and caps hex at the
    // 32-bit pattern, so "$100000000" fails.
    if (magnitude > 0xFFFFFFFFull) return false;
  }
  std::int64_t result;
  if (hex) {
    // The digits give the 32-bit pattern; a sign then negates that value.
    const auto pattern = static_cast<std::int32_t>(static_cast<std::uint32_t>(magnitude));
    // "$FFFFFFFF" gives pattern -1, so the result is -1; "-$FFFFFFFF" negates that to 1.
    result = negative ? -static_cast<std::int64_t>(pattern) : pattern;
    if (result > INT32_MAX) return false;  // "-$80000000"
  } else {
    // The sign is applied before the range test, so "-2147483648" passes while "2147483648" fails.
    result = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    if (result < INT32_MIN || result > INT32_MAX) return false;
  }
  value = static_cast<std::int32_t>(result);
  return true;
}

}  // namespace ss::text
