/*
 * Turns the engine's column descriptions into packet field descriptors and encodes result rows by
 * packet type. The constructor picks a single origin table and marks ReadOnly every column that is
 * not a stored column of it. LookUpOrigins later queries the system tables once for that table's
 * primary key and computed columns, adding Key and more ReadOnly flags. After each change to
 * FColumns, RefreshPacketFields rebuilds the two descriptor lists, one with metadata flags and one
 * without. EncodeRow writes values by packet type and sends text through each column's carriage.
 */
#include "appserver/provider/ProviderSchema.h"

#include <algorithm>
#include <set>

#include "appserver/db/ParamStatement.h"
#include "appserver/db/SQLConnection.h"
#include "appserver/db/SQLTransaction.h"
#include "platform/text/Text.h"

namespace ss::appserver {

using namespace packet;

namespace {

// The primary key columns of a table, and its computed columns.
constexpr const char* kPrimaryKeySql =
    "SELECT TRIM(S.RDB$FIELD_NAME) FROM RDB$RELATION_CONSTRAINTS C "
    "JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = C.RDB$INDEX_NAME "
    "WHERE C.RDB$RELATION_NAME = ? AND C.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY'";
constexpr const char* kComputedSql =
    "SELECT TRIM(RF.RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS RF "
    "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
    "WHERE RF.RDB$RELATION_NAME = ? AND F.RDB$COMPUTED_BLR IS NOT NULL";

// Binds the table name as parameter 0 and collects the first value of each fetched row, skipping
// empty rows. The result is a sorted set, which std::includes in LookUpOrigins relies on.
std::set<std::string> Names(TParamStatement& statement, const std::string& table) {
  statement.SetBytes(0, table, "the table name");
  statement.Execute();
  std::set<std::string> names;
  std::vector<std::string> row;
  while (statement.Fetch(row))
    if (!row.empty()) names.insert(row[0]);
  return names;
}

// Accepts only names that start with A to Z, continue with upper-case letters, digits, '_' or '$',
// and are at most 63 bytes long: "CUST_1" passes, while "Cust" and "1A" fail.
bool IsPlainIdentifier(const std::string& name) {
  if (name.empty() || name.size() > 63) return false;
  if (name.front() < 'A' || name.front() > 'Z') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
  });
}

}  // namespace

TFieldType PacketTypeOf(const TSQLField& field) noexcept {
  switch (field.Type) {
    // An integer type with a negative scale is a scaled number: an Integer with scale -2 becomes
    // Numeric, and EncodeRow sends its unscaled value as 64 bits.
    case TSQLType::SmallInt: return field.Scale < 0 ? TFieldType::Numeric : TFieldType::SmallInt;
    case TSQLType::Integer: return field.Scale < 0 ? TFieldType::Numeric : TFieldType::Integer;
    case TSQLType::BigInt: return field.Scale < 0 ? TFieldType::Numeric : TFieldType::BigInt;
    case TSQLType::Float: return TFieldType::Float;
    case TSQLType::Double: return TFieldType::Double;
    case TSQLType::Date: return TFieldType::Date;
    case TSQLType::Time: return TFieldType::Time;
    case TSQLType::Timestamp: return TFieldType::Timestamp;
    case TSQLType::Boolean: return TFieldType::Boolean;
    case TSQLType::Text: return field.FixedLength ? TFieldType::Char : TFieldType::VarChar;
    case TSQLType::Blob: return field.SubType == 1 ? TFieldType::TextBlob : TFieldType::Blob;
    // Arrays and unknown types become Null, and EncodeRow writes a null for every value of them.
    case TSQLType::Array:
    case TSQLType::Null: break;
  }
  return TFieldType::Null;
}

// Below dialect 3 only plain names pass, and they pass unquoted. In dialect 3 every name is quoted
// and inner quotes are doubled: a"b becomes "a""b".
std::string QuoteIdentifier(const std::string& name, int dialect, std::uint32_t textCodePage) {
  if (dialect < 3) {
    if (!IsPlainIdentifier(name))
      throw EError(text::Format("The name %s cannot be written in SQL dialect %d",
                                DatabaseTextToUtf8(name, textCodePage).c_str(), dialect));
    return name;
  }
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

TProviderSchema::TProviderSchema(const std::vector<TSQLField>& fields) {
  // Only columns that have both a table and a column name count, so expressions do not stop a
  // single table from being the origin. Two distinct tables leave FOriginTable empty.
  std::set<std::string> tables;
  for (const TSQLField& sql : fields)
    if (!sql.RelationName.empty() && !sql.FieldName.empty()) tables.insert(sql.RelationName);
  if (tables.size() == 1) FOriginTable = *tables.begin();
  // Every name is read in the first field's code page; with no fields it stays 0.
  if (!fields.empty()) FTextCodePage = fields.front().TextCodePage;

  for (const TSQLField& sql : fields) {
    TPacketField field;
    field.Name = DatabaseTextToUtf8(sql.Name, sql.TextCodePage);
    field.Type = PacketTypeOf(sql);
    field.Flags = sql.Nullable ? kFieldNullable : 0;
    const bool text = field.Type == TFieldType::Char || field.Type == TFieldType::VarChar ||
                      field.Type == TFieldType::TextBlob;
    // Non-text columns keep a Binary carriage, which EncodeRow never uses for them.
    TTextCarriage carriage = TTextCarriage::Binary();
    if (text) {
      carriage = TTextCarriage::ForCharSet(sql.CharSetId, sql.TextCodePage);
      if (carriage.Kind() == TTextCarriage::TKind::Bytes) field.Flags |= kFieldBinary;
    }
    const bool blob = field.Type == TFieldType::TextBlob || field.Type == TFieldType::Blob;
    // Blobs and Null columns report size 0, and a negative engine length is clamped to 0.
    field.Size = blob || field.Type == TFieldType::Null ? 0 : static_cast<std::uint32_t>(std::max(sql.Length, 0));
    field.Scale = field.Type == TFieldType::Numeric ? static_cast<std::int8_t>(sql.Scale) : 0;
    field.OriginTable = DatabaseTextToUtf8(sql.RelationName, sql.TextCodePage);
    field.OriginColumn = DatabaseTextToUtf8(sql.FieldName, sql.TextCodePage);
    // A column is ReadOnly without a single origin table, when it comes from another table, or
    // when it has no column name, as an expression does.
    if (FOriginTable.empty() || sql.RelationName != FOriginTable || sql.FieldName.empty()) field.Flags |= kFieldReadOnly;
    FColumns.push_back(TProviderColumn{sql, std::move(field), carriage});
  }
  RefreshPacketFields();
}

void TProviderSchema::RefreshPacketFields() {
  FPacketFields.clear();
  FPlainFields.clear();
  for (const TProviderColumn& column : FColumns) {
    FPacketFields.push_back(column.Packet);
    TPacketField plain = column.Packet;
    // The plain list drops only Key, ReadOnly and origin names, so Nullable and Binary stay.
    plain.Flags &= static_cast<std::uint8_t>(~(kFieldKey | kFieldReadOnly));
    plain.OriginTable.clear();
    plain.OriginColumn.clear();
    FPlainFields.push_back(std::move(plain));
  }
}

void TProviderSchema::LookUpOrigins(TSQLConnection& connection) {
  // FHasOrigins is set even when there is no origin table, so later calls return at once.
  if (FHasOrigins) return;
  if (!FOriginTable.empty()) {
    if (!connection.Connected()) connection.Open();
    const TConnectionSettings& settings = connection.ActiveSettings();
    TSQLTransaction transaction;
    transaction.Start(connection, TSQLAccess::ReadOnly);
    TParamStatement keys;
    keys.Prepare(transaction, kPrimaryKeySql, settings.Dialect);
    const std::set<std::string> keyColumns = Names(keys, FOriginTable);
    TParamStatement computed;
    computed.Prepare(transaction, kComputedSql, settings.Dialect);
    const std::set<std::string> computedColumns = Names(computed, FOriginTable);
    // The name sets are local copies, so committing before they are used is fine.
    transaction.Commit();

    std::set<std::string> present;
    for (const TProviderColumn& column : FColumns)
      if (column.Sql.RelationName == FOriginTable) present.insert(column.Sql.FieldName);
    // Key is set only if the result holds every key column: with key {ID, LINE} and only ID
    // present, no column is Key. A table without a primary key gives an empty set, and so no Key
    // flags.
    const bool wholeKey = !keyColumns.empty() && std::includes(present.begin(), present.end(), keyColumns.begin(),
                                                              keyColumns.end());
    for (TProviderColumn& column : FColumns) {
      if (column.Sql.RelationName != FOriginTable) continue;
      if (wholeKey && keyColumns.count(column.Sql.FieldName) != 0) column.Packet.Flags |= kFieldKey;
      // Computed columns of the origin table are ReadOnly even though they carry a column name.
      if (computedColumns.count(column.Sql.FieldName) != 0) column.Packet.Flags |= kFieldReadOnly;
    }
  }
  FHasOrigins = true;
  // The refresh is needed so that both descriptor lists carry the new flags.
  RefreshPacketFields();
}

void TProviderSchema::EncodeRow(const std::vector<TSQLValue>& row, TRowEncoder& out) const {
  out.BeginRow();
  // Values beyond the column count are ignored, and columns without a value are written as null
  // below.
  const std::size_t count = std::min(row.size(), FColumns.size());
  for (std::size_t i = 0; i < count; ++i) {
    const TSQLValue& value = row[i];
    const TProviderColumn& column = FColumns[i];
    if (value.IsNull) {
      out.SetNull(i);
      continue;
    }
    switch (column.Packet.Type) {
      case TFieldType::Null: out.SetNull(i); break;
      case TFieldType::SmallInt: out.PutInt16(static_cast<std::int16_t>(value.Integer)); break;
      case TFieldType::Integer: out.PutInt32(static_cast<std::int32_t>(value.Integer)); break;
      case TFieldType::BigInt:
      // Numeric goes out as its unscaled integer; the scale travels in the field descriptor.
      case TFieldType::Numeric: out.PutInt64(value.Integer); break;
      case TFieldType::Float: out.PutFloat(static_cast<float>(value.Real)); break;
      case TFieldType::Double: out.PutDouble(value.Real); break;
      case TFieldType::Date: out.PutInt32(value.Days); break;
      case TFieldType::Time: out.PutUInt32(value.Ticks); break;
      // A timestamp is its Days followed by its Ticks, the same parts Date and Time write alone.
      case TFieldType::Timestamp:
        out.PutInt32(value.Days);
        out.PutUInt32(value.Ticks);
        break;
      case TFieldType::Boolean: out.PutBoolean(value.Integer != 0); break;
      case TFieldType::Char:
      case TFieldType::VarChar:
      case TFieldType::TextBlob: column.Carriage.PutValue(out, value.Bytes); break;
      case TFieldType::Blob: out.PutBytes(value.Bytes); break;
    }
  }
  for (std::size_t i = count; i < FColumns.size(); ++i) out.SetNull(i);
  out.EndRow();
}

}  // namespace ss::appserver
