// TProviderSchema: what a provider knows about the columns of its slot's
// result set: the packet's field descriptors, how each column's values are
// written into rows, and, once looked up in the database, the origin of the
// columns: the single table they come from, its primary key and the columns
// that cannot be written (expressions, other tables, computed columns).
//
// A column's descriptor names it by its alias, as the client sees it.
// Fields are Key only when every column of the origin table's primary key
// is in the result; they are ReadOnly when they are not a stored column of
// the single origin table (or there is none).
//
// Built by the provider for one opening of its query and dropped with it.
// Threads: the thread of the connection (the object's own thread).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "appserver/packet/DataPacket.h"
#include "appserver/provider/PacketText.h"
#include "appserver/db/values/SQLValue.h"

namespace ss::appserver {

class TSQLConnection;

struct TProviderColumn {
  TSQLField Sql;                  // as the engine describes it (names in engine bytes)
  packet::TPacketField Packet;    // as packets describe it (names in UTF-8)
  packet::TTextCarriage Carriage; // Char, VarChar, TextBlob: how text travels
};

class TProviderSchema {
 public:
  explicit TProviderSchema(const std::vector<TSQLField>& fields);

  const std::vector<TProviderColumn>& Columns() const noexcept { return FColumns; }
  // The descriptors of a packet with metadata (origin, Key and ReadOnly) or
  // without (those flags clear).
  const std::vector<packet::TPacketField>& PacketFields(bool metadata) const noexcept {
    return metadata ? FPacketFields : FPlainFields;
  }

  // The one table (or view) the columns with an origin come from, in engine
  // bytes; empty when there is none or more than one.
  const std::string& OriginTable() const noexcept { return FOriginTable; }
  // The code page of the describing connection's names and NONE text
  // (TSQLField::TextCodePage; 0: the ANSI code page).
  std::uint32_t TextCodePage() const noexcept { return FTextCodePage; }

  // True once LookUpOrigins has run.
  bool HasOrigins() const noexcept { return FHasOrigins; }
  // Reads the origin table's primary key and computed columns on the
  // connection (a short read-only transaction of its own) and sets the Key
  // and ReadOnly flags. Raises EDatabaseError.
  void LookUpOrigins(TSQLConnection& connection);

  // Writes one row of the result set into out.
  void EncodeRow(const std::vector<TSQLValue>& row, packet::TRowEncoder& out) const;

 private:
  void RefreshPacketFields();

  std::vector<TProviderColumn> FColumns;
  std::vector<packet::TPacketField> FPacketFields;
  std::vector<packet::TPacketField> FPlainFields;
  std::string FOriginTable;
  std::uint32_t FTextCodePage = 0;
  bool FHasOrigins = false;
};

// The packet type of a database column.
packet::TFieldType PacketTypeOf(const TSQLField& field) noexcept;
// Identifiers in statements the providers build: quoted for dialect 3 (with
// inner quotes doubled); dialect 1 takes plain names only and raises
// EError naming `name` (read in textCodePage, the connection's) for any other.
std::string QuoteIdentifier(const std::string& name, int dialect, std::uint32_t textCodePage);

}  // namespace ss::appserver
