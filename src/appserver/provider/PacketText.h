// How text travels between the database and a data packet. Packets carry
// text as UTF-8; the database holds it in the column's character set, which
// on our connections (no connection character set) arrives unconverted:
//   NONE, ASCII          bytes of the ANSI code page
//   UTF8, UNICODE_FSS    UTF-8 already
//   OCTETS               bytes, carried as they are (binary fields)
//   a few national sets  their code page (GBK 936, WIN1252 1252, ISO8859_1
//                        28591, ...: appserver/db/values/CharacterSets.h)
// Any other character set is read as the connection's code page. With a
// connection character set the engine describes text columns in that set,
// the same table applies, and NONE text is in that set's code page: each
// connection's code page (TAttachment::TextCodePage) is passed in, since
// connections with different character sets may run side by side.
//
// ASCII text needs no conversion in any of these, so it is copied straight;
// only text with other bytes goes through the code page converter.
//
// Functions only; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "appserver/packet/DataPacket.h"

namespace ss::appserver::packet {

class TTextCarriage {
 public:
  enum class TKind : std::uint8_t { Bytes, Utf8, CodePage };

  // For a column of the database character set `charSetId` on a connection
  // whose text is in connectionCodePage (0: the ANSI code page).
  static TTextCarriage ForCharSet(std::int32_t charSetId, std::uint32_t connectionCodePage);
  static TTextCarriage Binary() { return TTextCarriage(TKind::Bytes, 0); }

  TKind Kind() const noexcept { return FKind; }
  // The code page of a CodePage carriage (the ANSI code page is resolved
  // when the carriage is made).
  std::uint32_t CodePage() const noexcept { return FCodePage; }

  // Database bytes -> a UTF-8 value in the row being encoded.
  void PutValue(TRowEncoder& out, std::string_view databaseBytes) const;
  // A UTF-8 value from a packet -> database bytes.
  std::string ToDatabase(std::string_view packetText) const;
  // Database bytes -> UTF-8 (names, messages).
  std::string ToUtf8(std::string_view databaseBytes) const;

 private:
  TTextCarriage(TKind kind, std::uint32_t codePage);

  TKind FKind;
  std::uint32_t FCodePage;
  bool FAsciiUnchanged = true;  // the code page keeps ASCII bytes as they are
};

// True when every byte is below 0x80.
bool IsAscii(std::string_view bytes) noexcept;

// Database names (aliases, tables, columns) and engine messages of a
// connection whose text is in connectionCodePage (0: the ANSI code page):
// bytes of the ANSI code page, as the SQL text that made them, or of the
// connection's character set when it has one.
std::string DatabaseTextToUtf8(std::string_view bytes, std::uint32_t connectionCodePage);

}  // namespace ss::appserver::packet
