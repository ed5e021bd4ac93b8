/*
 * Applies a client's delta packet to the single origin table behind a provider's statement, inside
 * one transaction, and answers the per-change errors as a data packet. ApplyDelta makes a
 * TResolver whose Apply opens the connection when needed, starts a transaction, describes the
 * statement, maps each delta field to a statement column, reads the whole delta once to check it,
 * then reads it again and runs each change as an INSERT, UPDATE or DELETE built from the mapped
 * columns. A change that fails becomes one error row. When maxErrors is not negative and the
 * errors exceed it, the transaction is rolled back; otherwise it is committed. Prepared
 * statements, the savepoint pair and the transaction are resolver state shared by all changes and
 * dropped before the commit or rollback.
 */
#include "appserver/provider/ApplyUpdates.h"

#include <map>
#include <memory>
#include <vector>

#include "appserver/packet/DataPacket.h"
#include "appserver/db/ParamStatement.h"
#include "appserver/provider/ProviderSchema.h"
#include "appserver/db/SQLConnection.h"
#include "appserver/db/SQLTransaction.h"
#include "appserver/db/values/DatabaseError.h"
#include "platform/text/Text.h"

namespace ss::appserver {

using namespace packet;

namespace {

// Prepared statements kept for one delta (changes of the same shape share one).
constexpr std::size_t kMaxCachedStatements = 32;
// Dates the database can hold: 1 January 1 to 31 December 9999, as days
// since 17 November 1858; times below one day in 1/10000 s.
constexpr std::int32_t kFirstDay = -678575;
constexpr std::int32_t kLastDay = 2973483;
// One day in 1/10000 s: 24 * 60 * 60 * 10000 = 864000000, so a valid Ticks is at most 863999999.
constexpr std::uint32_t kTicksPerDay = 864000000;
// Lowest Numeric scale MapFields accepts; a delta field's scale must lie in -18..0.
constexpr std::int8_t kMinScale = -18;

// Raised by RunChecked when an UPDATE or DELETE finds no row to change.
constexpr const char* kRecordNotFound = "Record not found or changed by another user";

// A change that failed for a reason of our own (the engine's come as
// EDatabaseError).
class ERowFailure : public EError {
 public:
  using EError::EError;
};

// One row of the error packet. Index is the change's position in the delta, counting from 0.
// SqlCode and EngineCode stay 0 for an ERowFailure.
struct TRowError {
  std::int32_t Index = 0;
  TChangeKind Kind = TChangeKind::Insert;
  std::int32_t SqlCode = 0;
  std::int64_t EngineCode = 0;
  std::string Message;
};

// A field of the delta and the statement column it names.
struct TDeltaColumn {
  const TPacketField* Field = nullptr;
  const TProviderColumn* Column = nullptr;
  // False for ReadOnly fields and for columns of type Null, which are never written.
  bool Writable = false;  // a stored column of the origin table
  // In key mode, exactly the Key fields; otherwise every writable column that IsBlob rejects.
  bool Where = false;     // used to find records
  std::string Quoted;     // the column's name, quoted for SQL
};

// Columns of these kinds are kept out of WHERE clauses when no field has the Key flag, and are
// refused as key fields.
bool IsBlob(const TProviderColumn& column) {
  return column.Sql.Type == TSQLType::Blob || column.Sql.Type == TSQLType::Array || column.Sql.Type == TSQLType::Null;
}

// Builds an end-of-data Data packet with one row per error. Its five fields have flags 0, so none
// is nullable and every row fills every value. KIND holds the change kind's number (1 Insert, 2
// Delete, 3 Modify).
com::TVariant ErrorPacket(const std::vector<TRowError>& errors, bool rolledBack) {
  auto field = [](const char* name, TFieldType type, std::uint32_t size) {
    TPacketField f;
    f.Name = name;
    f.Type = type;
    f.Flags = 0;
    f.Size = size;
    return f;
  };
  const std::vector<TPacketField> fields{field("CHANGE", TFieldType::Integer, 4),
                                         field("KIND", TFieldType::SmallInt, 2),
                                         field("SQLCODE", TFieldType::Integer, 4),
                                         field("ERRORCODE", TFieldType::BigInt, 8),
                                         field("MESSAGE", TFieldType::VarChar, 0)};
  TRowEncoder rows(fields.size());
  for (const TRowError& error : errors) {
    rows.BeginRow();
    rows.PutInt32(error.Index);
    rows.PutInt16(static_cast<std::int16_t>(error.Kind));
    rows.PutInt32(error.SqlCode);
    rows.PutInt64(error.EngineCode);
    rows.PutBytes(error.Message);
    rows.EndRow();
  }
  // For example, rolledBack true gives 0x01 | 0x04 = 0x05.
  const std::uint8_t flags = kFlagEndOfData | (rolledBack ? kFlagRolledBack : 0);
  return PacketVariant(PacketPrefix(TPacketKind::Data, flags, fields, static_cast<std::uint32_t>(errors.size())),
                       rows.Front(rows.RowCount()));
}

// Used for one delta only: each Apply sets up the connection state, schema, columns and caches it
// fills.
class TResolver {
 public:
  TResolver(TSQLConnection& connection, const std::string& providerName)
      : FConnection(connection), FProvider(providerName) {}

  TUpdateOutcome Apply(const std::string& statementSql, std::string_view delta, std::int32_t maxErrors);

 private:
  // Raises a plain EError rather than an ERowFailure; it is only called before the change loop, so
  // it stops the whole apply and no error packet is built.
  [[noreturn]] void Refuse(const std::string& why) const {
    throw EError("Cannot apply updates to " + FProvider + ": " + why);
  }
  void Describe(const std::string& statementSql);
  void MapFields(const std::vector<TPacketField>& fields);
  std::size_t CheckChanges(std::string_view delta);
  void ApplyChange(const TDeltaChange& change);
  std::string WhereClause(const TDeltaRecord& original, std::vector<std::size_t>& params) const;
  TParamStatement& Statement(const std::string& sql);
  void Bind(TParamStatement& statement, std::size_t param, const TDeltaColumn& column, const TPacketValue& value);
  void RunChecked(TParamStatement& statement);

  TSQLConnection& FConnection;
  const std::string FProvider;
  int FDialect = 3;
  // Describe and every prepared statement run on this transaction, so it must be started before
  // either.
  std::unique_ptr<TSQLTransaction> FTransaction;
  std::unique_ptr<TProviderSchema> FSchema;
  std::string FTable;  // quoted
  // Parallel to the delta's fields: entry j describes Present[j] and Values[j] of every record.
  std::vector<TDeltaColumn> FColumns;
  // Keyed by SQL text, so changes that produce the same statement share one prepared statement.
  std::map<std::string, std::unique_ptr<TParamStatement>> FStatements;
  std::unique_ptr<TParamStatement> FSavepoint;
  std::unique_ptr<TParamStatement> FRollbackToSavepoint;
};

// Refuses an empty statement, one that returns no rows, and one whose fields do not come from one
// origin table. It needs FTransaction started.
void TResolver::Describe(const std::string& statementSql) {
  if (statementSql.empty()) Refuse("it has no statement");
  const TStatementShape shape = DescribeStatement(*FTransaction, statementSql, FDialect);
  if (!shape.ReturnsRows) Refuse("its statement returns no rows");
  FSchema = std::make_unique<TProviderSchema>(shape.Fields);
  if (FSchema->OriginTable().empty()) Refuse("its statement has no single origin table");
  FSchema->LookUpOrigins(FConnection);
  FTable = QuoteIdentifier(FSchema->OriginTable(), FDialect, FSchema->TextCodePage());
}

// A field maps to the column of the same name. When no name matches exactly, it maps to the single
// column equal ignoring case. For example, field "name" against columns "NAME" and "Name" is
// refused; against "NAME" alone it maps to it.
void TResolver::MapFields(const std::vector<TPacketField>& fields) {
  const std::vector<TProviderColumn>& columns = FSchema->Columns();
  bool keyMode = false;
  // Key mode is on when any delta field carries the Key flag.
  for (const TPacketField& field : fields) keyMode = keyMode || field.Key();
  for (std::size_t j = 0; j < fields.size(); ++j) {
    const TPacketField& field = fields[j];
    for (std::size_t k = 0; k < j; ++k)
      if (fields[k].Name == field.Name) Refuse("the delta names field " + field.Name + " twice");
    const TProviderColumn* match = nullptr;
    for (const TProviderColumn& column : columns)
      if (column.Packet.Name == field.Name) match = &column;
    if (match == nullptr) {
      for (const TProviderColumn& column : columns) {
        if (!text::EqualsNoCase(column.Packet.Name, field.Name)) continue;
        if (match != nullptr) Refuse("the delta's field " + field.Name + " matches several fields");
        match = &column;
      }
    }
    if (match == nullptr) Refuse("it has no field " + field.Name);
    if (field.Type == TFieldType::Numeric && (field.Scale > 0 || field.Scale < kMinScale))
      Refuse("the delta gives field " + field.Name + " the scale " + std::to_string(field.Scale));
    TDeltaColumn column;
    // Points into the reader's field list, so the reader in Apply must outlive every use of
    // FColumns.
    column.Field = &field;
    column.Column = match;
    column.Writable = !match->Packet.ReadOnly() && match->Packet.Type != TFieldType::Null;
    // For example, without Key flags a writable Integer column finds records, while a Blob column
    // or a ReadOnly field does not.
    column.Where = keyMode ? field.Key() : column.Writable && !IsBlob(*match);
    if (keyMode && field.Key() && (!column.Writable || IsBlob(*match)))
      Refuse("key field " + field.Name + " is not a stored column of " +
             DatabaseTextToUtf8(FSchema->OriginTable(), FSchema->TextCodePage()));
    // Uses the column's underlying field name when the schema gives one, and otherwise its name in
    // the statement.
    column.Quoted = QuoteIdentifier(match->Sql.FieldName.empty() ? match->Sql.Name : match->Sql.FieldName, FDialect,
                                    FSchema->TextCodePage());
    FColumns.push_back(std::move(column));
  }
}

// Reads the whole delta once, so that a malformed one is refused before any
// statement runs; answers the number of changes.
std::size_t TResolver::CheckChanges(std::string_view delta) {
  // A separate reader over the same bytes, so Apply's reader still starts at the first change
  // afterwards.
  TDataPacketReader reader(delta, TPacketKind::Delta);
  TDeltaChange change;
  std::size_t changes = 0;
  bool findsRecords = false;
  while (reader.NextChange(change)) {
    ++changes;
    findsRecords = findsRecords || change.Kind != TChangeKind::Insert;
  }
  bool canFind = false;
  for (const TDeltaColumn& column : FColumns) canFind = canFind || column.Where;
  // Delete and Modify need a WHERE clause, so a delta with one of these and no Where column is
  // refused before anything runs.
  if (findsRecords && !canFind) Refuse("the delta has no field to find the records by");
  return changes;
}

TParamStatement& TResolver::Statement(const std::string& sql) {
  auto found = FStatements.find(sql);
  if (found != FStatements.end()) return *found->second;
  // A new statement arriving with 32 cached clears the whole cache. A reference returned earlier
  // is valid only until the next call.
  if (FStatements.size() >= kMaxCachedStatements) FStatements.clear();
  auto statement = std::make_unique<TParamStatement>();
  statement->Prepare(*FTransaction, sql, FDialect);
  return *FStatements.emplace(sql, std::move(statement)).first->second;
}

// Binds by the delta field's type, not the column's. A null value, or any value of a Null-type
// field, binds NULL.
void TResolver::Bind(TParamStatement& statement, std::size_t param, const TDeltaColumn& column,
                     const TPacketValue& value) {
  const TPacketField& field = *column.Field;
  if (value.IsNull || field.Type == TFieldType::Null) {
    statement.SetNull(param);
    return;
  }
  switch (field.Type) {
    case TFieldType::Null: break;
    case TFieldType::SmallInt:
    case TFieldType::Integer:
    // Every integer width is bound as a 64-bit value.
    case TFieldType::BigInt: statement.SetInt64(param, value.Integer); break;
    case TFieldType::Numeric: statement.SetInt64(param, value.Integer, field.Scale); break;
    case TFieldType::Float: statement.SetFloat(param, static_cast<float>(value.Real)); break;
    case TFieldType::Double: statement.SetDouble(param, value.Real); break;
    case TFieldType::Boolean: statement.SetBoolean(param, value.Integer != 0); break;
    case TFieldType::Date:
    case TFieldType::Time:
    case TFieldType::Timestamp: {
      const bool hasDate = field.Type != TFieldType::Time;
      const bool hasTime = field.Type != TFieldType::Date;
      // Timestamp checks both the date and the time; Date checks only days and Time only ticks.
      if (hasDate && (value.Days < kFirstDay || value.Days > kLastDay))
        throw ERowFailure("The date of field " + field.Name + " is out of range");
      // For example, Ticks 863999999 (23:59:59.9999) passes, while 864000000 fails.
      if (hasTime && value.Ticks >= kTicksPerDay) throw ERowFailure("The time of field " + field.Name + " is out of range");
      if (field.Type == TFieldType::Date) statement.SetDate(param, value.Days);
      if (field.Type == TFieldType::Time) statement.SetTime(param, value.Ticks);
      if (field.Type == TFieldType::Timestamp) statement.SetTimestamp(param, value.Days, value.Ticks);
      break;
    }
    case TFieldType::Char:
    case TFieldType::VarChar:
    case TFieldType::TextBlob: {
      // Binary Char or VarChar bytes are bound unchanged. Text is converted to the parameter's
      // character set and converted back to compare.
      if (field.Binary()) {
        statement.SetBytes(param, value.Bytes, "field " + field.Name);
      } else {
        const TTextCarriage carriage =
            TTextCarriage::ForCharSet(statement.ParamCharSet(param), statement.TextCodePage());
        const std::string bytes = carriage.ToDatabase(value.Bytes);
        // A character the column's code page cannot hold would be stored as
        // '?': the change is refused instead, and nothing of it is kept.
        if (carriage.ToUtf8(bytes) != value.Bytes)
          throw ERowFailure("The text of field " + field.Name + " cannot be held in the character set of its column");
        statement.SetBytes(param, bytes, "field " + field.Name);
      }
      break;
    }
    case TFieldType::Blob: statement.SetBytes(param, value.Bytes, "field " + field.Name); break;
  }
}

// Appends one condition per Where column, in field order. A null original becomes IS NULL with no
// parameter, so params lists only the fields behind each "?". For example, key ID = 5 and key NAME
// null give WHERE "ID" = ? AND "NAME" IS NULL with params {0}.
std::string TResolver::WhereClause(const TDeltaRecord& original, std::vector<std::size_t>& params) const {
  std::string where;
  for (std::size_t j = 0; j < FColumns.size(); ++j) {
    const TDeltaColumn& column = FColumns[j];
    if (!column.Where) continue;
    // Every Where field must carry an original value.
    if (!original.Present[j]) throw ERowFailure("The original value of field " + column.Field->Name + " is missing");
    where += where.empty() ? " WHERE " : " AND ";
    if (original.Values[j].IsNull || column.Field->Type == TFieldType::Null) {
      where += column.Quoted + " IS NULL";
    } else {
      where += column.Quoted + " = ?";
      params.push_back(j);
    }
  }
  return where;
}

// The savepoint statements are prepared on first use and kept for the rest of the Apply. The
// savepoint is set before each checked statement.
void TResolver::RunChecked(TParamStatement& statement) {
  if (!FSavepoint) {
    FSavepoint = std::make_unique<TParamStatement>();
    FSavepoint->Prepare(*FTransaction, "SAVEPOINT SS_APPLY_CHANGE", FDialect);
    FRollbackToSavepoint = std::make_unique<TParamStatement>();
    FRollbackToSavepoint->Prepare(*FTransaction, "ROLLBACK TO SAVEPOINT SS_APPLY_CHANGE",
                                  FDialect);
  }
  FSavepoint->Execute();
  statement.Execute();
  const std::int64_t rows = statement.RowsAffected();
  // Exactly one row is the only success. With 0 rows nothing changed, so no rollback is needed.
  if (rows == 1) return;
  if (rows == 0) throw ERowFailure(kRecordNotFound);
  // More than one row was changed; going back to the savepoint undoes all of them. For example, a
  // WHERE matching 3 rows raises "match 3 records".
  FRollbackToSavepoint->Execute();
  throw ERowFailure(text::Format("The original values match %lld records; none was changed",
                                 static_cast<long long>(rows)));
}

// Builds the statement for one change, binds its values and runs it. Parameters are bound new
// values first, then originals, matching the order of the SET or VALUES marks and then the WHERE
// marks.
void TResolver::ApplyChange(const TDeltaChange& change) {
  std::string sql;
  std::vector<std::size_t> sets;   // delta fields giving new values
  std::vector<std::size_t> finds;  // delta fields giving original values
  std::vector<const TProviderColumn*> used;
  // Picks writable fields the current record carries. A second delta field naming the same
  // underlying column is skipped.
  auto newValue = [&](std::size_t j) {
    const TDeltaColumn& column = FColumns[j];
    if (!column.Writable || !change.Current.Present[j]) return false;
    for (const TProviderColumn* other : used)
      if (other->Sql.FieldName == column.Column->Sql.FieldName) return false;  // the first of a repeated column wins
    used.push_back(column.Column);
    return true;
  };
  switch (change.Kind) {
    case TChangeKind::Insert: {
      std::string names;
      std::string marks;
      for (std::size_t j = 0; j < FColumns.size(); ++j) {
        if (!newValue(j)) continue;
        names += (names.empty() ? "" : ", ") + FColumns[j].Quoted;
        marks += marks.empty() ? "?" : ", ?";
        sets.push_back(j);
      }
      // An insert carrying no writable values lets the table's defaults fill the row.
      sql = names.empty() ? "INSERT INTO " + FTable + " DEFAULT VALUES"
                          : "INSERT INTO " + FTable + " (" + names + ") VALUES (" + marks + ")";
      break;
    }
    case TChangeKind::Modify: {
      std::string assignments;
      for (std::size_t j = 0; j < FColumns.size(); ++j) {
        if (!newValue(j)) continue;
        assignments += (assignments.empty() ? "" : ", ") + FColumns[j].Quoted + " = ?";
        sets.push_back(j);
      }
      // Built before the early return, so a missing original value still fails a Modify that
      // changes nothing.
      const std::string where = WhereClause(change.Original, finds);
      // Such a change runs no statement and does not count as an error.
      if (assignments.empty()) return;  // nothing of the record changes
      sql = "UPDATE " + FTable + " SET " + assignments + where;
      break;
    }
    case TChangeKind::Delete:
      sql = "DELETE FROM " + FTable + WhereClause(change.Original, finds);
      break;
  }
  TParamStatement& statement = Statement(sql);
  std::size_t param = 0;
  for (std::size_t j : sets) Bind(statement, param++, FColumns[j], change.Current.Values[j]);
  for (std::size_t j : finds) Bind(statement, param++, FColumns[j], change.Original.Values[j]);
  // Inserts skip the row-count check and the savepoint.
  if (change.Kind == TChangeKind::Insert) {
    statement.Execute();
  } else {
    RunChecked(statement);
  }
}

TUpdateOutcome TResolver::Apply(const std::string& statementSql, std::string_view delta, std::int32_t maxErrors) {
  // Reading the header first refuses a malformed or non-delta packet before the connection is
  // opened.
  TDataPacketReader reader(delta, TPacketKind::Delta);

  if (!FConnection.Connected()) FConnection.Open();
  FDialect = FConnection.ActiveSettings().Dialect;
  FTransaction = std::make_unique<TSQLTransaction>();
  FTransaction->Start(FConnection);
  Describe(statementSql);
  MapFields(reader.Fields());
  // The whole delta is checked before the first change is applied.
  CheckChanges(delta);

  TUpdateOutcome outcome;
  std::vector<TRowError> errors;
  TDeltaChange change;
  // Index counts successful changes too, so an error row names the change's position in the delta.
  for (std::int32_t index = 0; reader.NextChange(change); ++index) {
    TRowError error;
    try {
      ApplyChange(change);
      continue;
    } catch (const EDatabaseError& failure) {
      // A lost connection ends the apply. The cached statements and savepoint are dropped and the
      // transaction rolled back before the error is raised again, and no error packet is built.
      if (failure.LostConnection()) {
        FStatements.clear();
        FSavepoint.reset();
        FRollbackToSavepoint.reset();
        FTransaction->Rollback();
        FConnection.ConnectionLost();
        throw;
      }
      error.SqlCode = failure.SqlCode();
      error.EngineCode = failure.EngineCode();
      error.Message = failure.what();
    } catch (const ERowFailure& failure) {
      error.Message = failure.what();
    }
    error.Index = index;
    error.Kind = change.Kind;
    errors.push_back(std::move(error));
    // For example, maxErrors 0 rolls back on the first error and 2 on the third, while a negative
    // value never stops early.
    if (maxErrors >= 0 && errors.size() > static_cast<std::size_t>(maxErrors)) {
      outcome.RolledBack = true;
      break;
    }
  }
  // Prepared statements belong to the transaction and are released before it ends.
  FStatements.clear();
  FSavepoint.reset();
  FRollbackToSavepoint.reset();
  if (outcome.RolledBack) {
    FTransaction->Rollback();
  } else {
    FTransaction->Commit();
  }
  outcome.ErrorCount = static_cast<std::int32_t>(errors.size());
  outcome.Errors = ErrorPacket(errors, outcome.RolledBack);
  return outcome;
}

}  // namespace

// A fresh resolver per call, so nothing carries over from one delta to the next.
TUpdateOutcome ApplyDelta(TSQLConnection& connection, const std::string& statementSql, const std::string& providerName,
                          std::string_view delta, std::int32_t maxErrors) {
  TResolver resolver(connection, providerName);
  return resolver.Apply(statementSql, delta, maxErrors);
}

}  // namespace ss::appserver
