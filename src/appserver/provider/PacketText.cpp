#include "appserver/provider/PacketText.h"

#include <cstring>

#include "platform/text/Text.h"

namespace ss::appserver::packet {
namespace {

// Database character set ids.
constexpr std::int32_t kCharSetNone = 0;
constexpr std::int32_t kCharSetOctets = 1;
constexpr std::int32_t kCharSetAscii = 2;
constexpr std::int32_t kCharSetUnicodeFss = 3;
constexpr std::int32_t kCharSetUtf8 = 4;

struct TNationalSet {
  std::int32_t CharSetId;
  std::uint32_t CodePage;
};
// The national character sets read through their code page.
constexpr TNationalSet kNationalSets[] = {
    {5, 932},     // SJIS_0208
    {44, 949},    // KSC_5601
    {51, 1250},   // WIN1250
    {52, 1251},   // WIN1251
    {53, 1252},   // WIN1252
    {54, 1253},   // WIN1253
    {55, 1254},   // WIN1254
    {56, 950},    // BIG_5
    {57, 936},    // GB_2312 (a part of GBK)
    {58, 1255},   // WIN1255
    {59, 1256},   // WIN1256
    {60, 1257},   // WIN1257
    {65, 1258},   // WIN1258
    {67, 936},    // GBK
    {69, 54936},  // GB18030
};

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
  if (FKind == TKind::CodePage) FAsciiUnchanged = KeepsAscii(FCodePage);
}

TTextCarriage TTextCarriage::ForCharSet(std::int32_t charSetId) {
  switch (charSetId) {
    case kCharSetOctets: return Binary();
    case kCharSetUtf8:
    case kCharSetUnicodeFss: return TTextCarriage(TKind::Utf8, 65001);
    case kCharSetNone:
    case kCharSetAscii: break;
    default:
      for (const TNationalSet& set : kNationalSets)
        if (set.CharSetId == charSetId) return TTextCarriage(TKind::CodePage, set.CodePage);
      break;
  }
  return TTextCarriage(TKind::CodePage, text::AnsiCodePage());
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
  return text::Utf16ToCodePage(text::Utf8ToUtf16(packetText), FCodePage);
}

std::string TTextCarriage::ToUtf8(std::string_view databaseBytes) const {
  if (FKind != TKind::CodePage || (FAsciiUnchanged && IsAscii(databaseBytes))) return std::string(databaseBytes);
  return CodePageToUtf8(databaseBytes, FCodePage);
}

std::string DatabaseTextToUtf8(std::string_view bytes) {
  if (IsAscii(bytes)) return std::string(bytes);
  return text::AnsiToUtf8(bytes);
}

}  // namespace ss::appserver::packet
