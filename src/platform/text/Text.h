// Text conversions between UTF-16 (the platform's wide text), UTF-8 (our own
// std::string text, file names, logs) and the ANSI code page (bytes stored by
// the original system: databases, ini files, wire error texts).
//
// The ANSI code page is one process-wide value, read from the machine's
// settings once at start-up and handed to SetAnsiCodePage; until then it is
// 936. All functions are safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ss::text {

// UTF-16 <-> UTF-8. Unpaired surrogates and malformed UTF-8 become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

// The process's ANSI code page (default 936).
std::uint32_t AnsiCodePage();
void SetAnsiCodePage(std::uint32_t codePage);

// UTF-16 <-> bytes of a Windows code page, through iconv. Characters the code
// page cannot hold become '?'; byte sequences it cannot read become U+FFFD.
// Throws ss::EError naming the code page when iconv does not know it.
std::string Utf16ToCodePage(std::u16string_view text, std::uint32_t codePage);
std::u16string CodePageToUtf16(std::string_view bytes, std::uint32_t codePage);
inline std::string Utf16ToAnsi(std::u16string_view text) { return Utf16ToCodePage(text, AnsiCodePage()); }
inline std::u16string AnsiToUtf16(std::string_view bytes) { return CodePageToUtf16(bytes, AnsiCodePage()); }
// UTF-8 <-> ANSI, for our own UTF-8 texts that must travel as ANSI bytes.
std::string Utf8ToAnsi(std::string_view text);
std::string AnsiToUtf8(std::string_view bytes);

// printf-style formatting into a std::string, for the system's message texts
// ("打开 %d 端口  发生: %s 错误").
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ASCII-only case folding and comparison, as names in the registry, ini files
// and dispatch tables are matched.
char AsciiLower(char c);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
int CompareNoCase(std::string_view a, std::string_view b);

// Text to a 32-bit signed integer, as stored settings and port-numbered key
// names are read: optional leading spaces, an optional sign, then decimal
// digits ("0211" is 211), or hexadecimal digits after "$", "0x" or "x" (up to
// eight, taken as the 32-bit pattern: "$FFFFFFFF" is -1). Anything else,
// trailing characters or a decimal value outside the 32-bit range fails.
bool TryStrToInt(std::string_view text, std::int32_t& value);

}  // namespace ss::text
