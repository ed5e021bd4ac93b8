/*
 * Moves text between a column's database bytes and the UTF-8 that packets carry, through a
 * carriage chosen once per column from its character set. Bytes and Utf8 carriages copy bytes
 * unchanged, while CodePage carriages convert through UTF-16 with the platform's text converters.
 * A CodePage carriage also takes the copy path when its code page maps every ASCII byte to itself
 * and the value is all ASCII. That code page test runs once, when the carriage is made, and the
 * per-value test is IsAscii.
 */
#include "appserver/provider/PacketText.h"

#include <cstring>

#include "appserver/db/values/CharacterSets.h"
#include "appserver/db/values/SQLValue.h"
#include "platform/text/Text.h"

namespace ss::appserver::packet {
namespace {

// Converts the 128 bytes 0 to 127 and compares the result with the same values widened to
// char16_t, so a true result means each ASCII byte becomes the same code unit.
bool KeepsAscii(std::uint32_t codePage) {
  std::string ascii(128, '\0');
  for (int i = 0; i < 128; ++i) ascii[static_cast<std::size_t>(i)] = static_cast<char>(i);
  try {
    return text::CodePageToUtf16(ascii, codePage) == std::u16string(ascii.begin(), ascii.end());
  } catch (const EError&) {
    return false;  // an unknown code page converts nothing: the slow path reports it
  }
}

std::string CodePageToUtf8(std::string_view bytes, std::uint32_t codePage) {
  return text::Utf16ToUtf8(text::CodePageToUtf16(bytes, codePage));
}

}  // namespace

bool IsAscii(std::string_view bytes) noexcept {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
  // Tests eight bytes per step through memcpy, so no alignment is needed; the mask holds the top
  // bit of each byte. For "abcdefghi" one word covers eight bytes and the tail loop checks the
  // last.
  while (left >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if ((word & kHighBits) != 0) return false;
    p += 8;
    left -= 8;
  }
  for (; left > 0; --left, ++p)
    if ((static_cast<unsigned char>(*p) & 0x80) != 0) return false;
  return true;
}

TTextCarriage::TTextCarriage(TKind kind, std::uint32_t codePage) : FKind(kind), FCodePage(codePage) {
  // Only CodePage carriages run the probe; the other kinds keep the default, which is never read
  // for them because every conversion tests FKind first.
  if (FKind == TKind::CodePage) FAsciiUnchanged = KeepsAscii(FCodePage);
}

TTextCarriage TTextCarriage::ForCharSet(std::int32_t charSetId, std::uint32_t connectionCodePage) {
  // OCTETS is checked before the code page lookup, so binary columns never reach a converter.
  if (charSetId == kCharSetOctets) return Binary();
  const std::uint32_t codePage = ColumnCodePage(charSetId, connectionCodePage);
  if (codePage == kUtf8CodePage) return TTextCarriage(TKind::Utf8, kUtf8CodePage);
  return TTextCarriage(TKind::CodePage, codePage);
}

void TTextCarriage::PutValue(TRowEncoder& out, std::string_view databaseBytes) const {
  if (FKind != TKind::CodePage || (FAsciiUnchanged && IsAscii(databaseBytes))) {
    out.PutBytes(databaseBytes);
    return;
  }
  out.PutBytes(CodePageToUtf8(databaseBytes, FCodePage));
}

std::string TTextCarriage::ToDatabase(std::string_view packetText) const {
  if (FKind != TKind::CodePage || (FAsciiUnchanged && IsAscii(packetText))) return std::string(packetText);
  // The reverse of CodePageToUtf8: UTF-8 is widened to UTF-16, then narrowed into the column's
  // code page.
  return text::Utf16ToCodePage(text::Utf8ToUtf16(packetText), FCodePage);
}

std::string TTextCarriage::ToUtf8(std::string_view databaseBytes) const {
  if (FKind != TKind::CodePage || (FAsciiUnchanged && IsAscii(databaseBytes))) return std::string(databaseBytes);
  return CodePageToUtf8(databaseBytes, FCodePage);
}

std::string DatabaseTextToUtf8(std::string_view bytes, std::uint32_t connectionCodePage) {
  return EngineTextToUtf8(bytes, connectionCodePage);
}

}  // namespace ss::appserver::packet
