// The database character sets this server converts text for: the engine's
// number and name of each, and the code page that holds the same text.
// One table for every layer that turns database bytes into text and back
// (the connection's SQL text and messages, data packets, Automation values).
//
// Code page 0 in the table stands for the code page of the connection that
// reads the text (ConnectionCodePage): the bytes of NONE and ASCII are
// whatever the SQL text that wrote them held, and that is the ANSI code
// page's when the connection has no character set. OCTETS has no code page:
// its bytes are carried as they are.
//
// Constants and pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/Text.h"

namespace ss::appserver {

struct TCharacterSet {
  std::int32_t Id;
  std::string_view Name;
  std::uint32_t CodePage;  // 0: the ANSI code page
};

inline constexpr std::int32_t kCharSetNone = 0;
inline constexpr std::int32_t kCharSetAscii = 2;
inline constexpr std::int32_t kCharSetUnicodeFss = 3;
inline constexpr std::int32_t kCharSetUtf8 = 4;

inline constexpr std::uint32_t kUtf8CodePage = 65001;

inline constexpr TCharacterSet kCharacterSets[] = {
    {kCharSetNone, "NONE", 0},
    {kCharSetAscii, "ASCII", 0},
    {kCharSetUnicodeFss, "UNICODE_FSS", kUtf8CodePage},
    {kCharSetUtf8, "UTF8", kUtf8CodePage},
    {5, "SJIS_0208", 932},
    {21, "ISO8859_1", 28591},
    {44, "KSC_5601", 949},
    {51, "WIN1250", 1250},
    {52, "WIN1251", 1251},
    {53, "WIN1252", 1252},
    {54, "WIN1253", 1253},
    {55, "WIN1254", 1254},
    {56, "BIG_5", 950},
    {57, "GB_2312", 936},  // a part of GBK
    {58, "WIN1255", 1255},
    {59, "WIN1256", 1256},
    {60, "WIN1257", 1257},
    {65, "WIN1258", 1258},
    {67, "GBK", 936},
    {69, "GB18030", 54936},
};

// The set of an engine number; nothing for OCTETS and sets not in the table.
inline std::optional<TCharacterSet> CharacterSetById(std::int32_t id) {
  for (const TCharacterSet& set : kCharacterSets)
    if (set.Id == id) return set;
  return std::nullopt;
}

// The set of a name, without regard to case; nothing for OCTETS and sets not
// in the table.
inline std::optional<TCharacterSet> CharacterSetByName(std::string_view name) {
  for (const TCharacterSet& set : kCharacterSets)
    if (text::EqualsNoCase(set.Name, name)) return set;
  return std::nullopt;
}

// The code page of the text a connection with this character set
// (ServerCharSet; empty: none) exchanges with the engine: SQL text, names,
// messages. The ANSI code page without one (or NONE), 65001 for UTF8.
inline std::uint32_t ConnectionCodePage(std::string_view serverCharSet) {
  if (serverCharSet.empty()) return text::AnsiCodePage();
  const std::optional<TCharacterSet> set = CharacterSetByName(serverCharSet);
  return set && set->CodePage != 0 ? set->CodePage : text::AnsiCodePage();
}

// What a connection character set may be named: a set of the table, its
// name of letters, digits and '_' only (it goes into the attach request).
inline bool IsConnectionCharSetName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return CharacterSetByName(name).has_value();
}

// A code page where 0 stands for the ANSI code page (resolved now).
inline std::uint32_t ResolvedCodePage(std::uint32_t codePage) {
  return codePage != 0 ? codePage : text::AnsiCodePage();
}

// The code page of text of character set charSetId read on a connection
// whose text is in connectionCodePage (0: the ANSI code page): the set's own,
// or the connection's for NONE, ASCII and sets not in the table.
inline std::uint32_t ColumnCodePage(std::int32_t charSetId, std::uint32_t connectionCodePage) {
  const std::optional<TCharacterSet> set = CharacterSetById(charSetId);
  return set && set->CodePage != 0 ? set->CodePage : ResolvedCodePage(connectionCodePage);
}

// Engine bytes (names, messages) of a connection whose text is in codePage
// (0: the ANSI code page) -> UTF-8. ASCII passes unchanged.
inline std::string EngineTextToUtf8(std::string_view bytes, std::uint32_t codePage) {
  for (const char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80)
      return text::Utf16ToUtf8(text::CodePageToUtf16(bytes, ResolvedCodePage(codePage)));
  return std::string(bytes);
}

}  // namespace ss::appserver
