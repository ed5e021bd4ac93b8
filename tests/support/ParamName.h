// ReadableName: the name of a parameterised test case made from the text it
// is about, so that a case prints as "TryStrToIntTest.Converts/MinusDollar10"
// rather than as its parameter's bytes. GoogleTest takes letters, digits and
// underscores only: those stay, the usual signs are spelt out ("-" Minus,
// " " Space, "/" Slash, ...), any other byte becomes x and its hex code, and
// empty text is "Empty". Header only.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace ss::testing {

inline std::string ReadableName(std::string_view text) {
  if (text.empty()) return "Empty";
  std::string name;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
      name += c;
      continue;
    }
    switch (c) {
      case ' ': name += "Space"; break;
      case '\t': name += "Tab"; break;
      case '-': name += "Minus"; break;
      case '+': name += "Plus"; break;
      case '$': name += "Dollar"; break;
      case '/': name += "Slash"; break;
      case '\\': name += "Backslash"; break;
      case '.': name += "Dot"; break;
      case '=': name += "Equals"; break;
      default: {
        char hex[4];
        std::snprintf(hex, sizeof hex, "x%02X", byte);
        name += hex;
      }
    }
  }
  return name;
}

}  // namespace ss::testing
