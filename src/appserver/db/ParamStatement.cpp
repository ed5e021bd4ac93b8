/*
 * Wraps a Firebird client DSQL statement that takes positional parameters. Prepare allocates and
 * prepares the statement, reads its type, sizes the output descriptor and builds an input XSQLDA
 * from the engine's parameter description. Each Set call rebinds one parameter to fresh storage in
 * TImpl, using the caller's type and keeping the described subtype; SetNull goes back to the
 * described type with a null indicator. Execute runs the statement with the bound input and marks
 * a cursor open for selects, which Fetch then reads row by row as text. The handle is dropped on a
 * new Prepare and in the destructor.
 */
#include "appserver/db/ParamStatement.h"

#include <algorithm>
#include <cstring>

#include "appserver/db/SQLConnection.h"
#include "appserver/db/SQLTransaction.h"
#include "appserver/db/fb/FbHandles.h"
#include "appserver/db/fb/FbStatus.h"
#include "platform/text/Text.h"

namespace ss::appserver {

namespace {

// Longest string a parameter of a string type can carry.
constexpr std::size_t kMaxStringParam = 32765;
// Bytes written into a blob per call.
constexpr std::size_t kBlobSegment = 32 * 1024;

// Allocates a zeroed XSQLDA with room for `columns` variables; sqln gives the engine that
// capacity, and sqld later holds how many it needs.
std::unique_ptr<char[]> NewSqlda(short columns) {
  auto area = std::make_unique<char[]>(XSQLDA_LENGTH(columns));
  std::memset(area.get(), 0, XSQLDA_LENGTH(columns));
  auto* sqlda = reinterpret_cast<XSQLDA*>(area.get());
  sqlda->version = SQLDA_VERSION1;
  sqlda->sqln = columns;
  return area;
}

}  // namespace

// Attachment and Transaction are borrowed from Prepare's arguments and are used again by SetBytes,
// Execute and the other calls that read them.
struct TParamStatement::TImpl {
  fb::TAttachment* Attachment = nullptr;
  fb::TTransaction* Transaction = nullptr;
  isc_stmt_handle Handle = 0;
  // The statement type read in Prepare; 0 when the info answer lacks that item.
  int Type = 0;
  bool CursorOpen = false;
  std::unique_ptr<char[]> InArea = NewSqlda(1);
  std::vector<XSQLVAR> Described;    // the engine's description of each parameter
  // Bind points sqldata into these strings and sqlind into Nulls, so Prepare is the only place
  // that sizes the vectors.
  std::vector<std::string> Storage;  // each parameter's value bytes
  std::vector<short> Nulls;
  fb::TDescriptor Out;

  XSQLDA* In() { return reinterpret_cast<XSQLDA*>(InArea.get()); }

  XSQLVAR& Param(std::size_t i) {
    // Indexes are 0-based, but the message counts from 1: index 2 on a two-parameter statement
    // reports "Parameter 3".
    if (i >= Described.size()) throw EDatabaseError(text::Format("Parameter %zu does not exist", i + 1));
    return In()->sqlvar[i];
  }

  // Points parameter i at `bytes` of storage typed as `sqltype`.
  char* Bind(std::size_t i, short sqltype, short length, short scale = 0) {
    XSQLVAR& var = Param(i);
    // Bit 0 marks the type nullable so that sqlind is read; every bound parameter is sent
    // nullable.
    var.sqltype = static_cast<short>(sqltype | 1);
    var.sqlscale = scale;
    var.sqlsubtype = Described[i].sqlsubtype;
    var.sqllen = length;
    // Reserves the value length (at least 1) plus a short, since a SQL_VARYING value carries a
    // 2-byte length before its text: a 5-byte string gets 7 bytes.
    Storage[i].assign(static_cast<std::size_t>(std::max<short>(length, 1)) + sizeof(short), '\0');
    var.sqldata = Storage[i].data();
    Nulls[i] = 0;
    var.sqlind = &Nulls[i];
    return var.sqldata;
  }

  template <class T>
  void BindValue(std::size_t i, short sqltype, T value, short scale = 0) {
    std::memcpy(Bind(i, sqltype, sizeof(T), scale), &value, sizeof(T));
  }

  // Does nothing when no handle was allocated; the free call's status is not checked, as this runs
  // from the destructor.
  void Drop() noexcept {
    CursorOpen = false;
    if (Handle == 0) return;
    fb::TFbStatus status;
    isc_dsql_free_statement(status.Vector(), &Handle, DSQL_drop);
    Handle = 0;
  }
};

TParamStatement::TParamStatement() : F(std::make_unique<TImpl>()) {}

TParamStatement::~TParamStatement() { F->Drop(); }

void TParamStatement::Prepare(TSQLTransaction& transaction, const std::string& sql, int dialect) {
  Prepare(transaction.Connection().Attachment(), transaction.Handle(), sql, dialect);
}

void TParamStatement::Prepare(fb::TAttachment& attachment, fb::TTransaction& transaction, const std::string& sql,
                              int dialect) {
  // Drops any earlier statement first, so one object can be prepared again.
  F->Drop();
  F->Attachment = &attachment;
  F->Transaction = &transaction;
  fb::TFbStatus status(attachment.TextCodePage());
  isc_dsql_allocate_statement(status.Vector(), attachment.Handle(), &F->Handle);
  status.Check();
  // Prepares with one output slot; when the statement returns more columns, sqld reports how many.
  F->Out.Reserve(1);
  isc_dsql_prepare(status.Vector(), transaction.Handle(), &F->Handle, 0, sql.c_str(), static_cast<unsigned short>(dialect),
                   F->Out.Get());
  status.Check();

  const char items[] = {isc_info_sql_stmt_type};
  char answer[16] = {};
  isc_dsql_sql_info(status.Vector(), &F->Handle, sizeof items, items, sizeof answer, answer);
  status.Check();
  // The answer is a tag, a 2-byte little-endian length, then a value of that length, so the length
  // is read at answer+1 and the type at answer+3.
  F->Type = answer[0] == isc_info_sql_stmt_type
                ? static_cast<int>(isc_vax_integer(answer + 3, static_cast<short>(isc_vax_integer(answer + 1, 2))))
                : 0;

  const short columns = F->Out.Get()->sqld;
  // A select of five columns reports sqld 5 against sqln 1, so the descriptor grows to 5 and is
  // described again.
  if (columns > F->Out.Get()->sqln) {
    F->Out.Reserve(columns);
    isc_dsql_describe(status.Vector(), &F->Handle, SQLDA_VERSION1, F->Out.Get());
    status.Check();
  }
  F->Out.BindBuffers();

  // The input area is rebuilt from a single slot on each Prepare, then grows the same way as the
  // output when there are more parameters.
  F->InArea = NewSqlda(1);
  isc_dsql_describe_bind(status.Vector(), &F->Handle, SQLDA_VERSION1, F->In());
  status.Check();
  const short params = F->In()->sqld;
  if (params > F->In()->sqln) {
    F->InArea = NewSqlda(params);
    isc_dsql_describe_bind(status.Vector(), &F->Handle, SQLDA_VERSION1, F->In());
    status.Check();
  }
  // Clamped so a negative sqld gives no parameters.
  const auto count = static_cast<std::size_t>(std::max<short>(params, 0));
  // Keeps the engine's types, since the Set calls overwrite the live sqlvar entries.
  F->Described.assign(F->In()->sqlvar, F->In()->sqlvar + count);
  F->Storage.assign(count, std::string());
  F->Nulls.assign(count, -1);
  // Every parameter starts out null, so one that is never set goes to the engine as NULL.
  for (std::size_t i = 0; i < count; ++i) SetNull(i);
}

std::size_t TParamStatement::ParamCount() const noexcept { return F->Described.size(); }

std::uint32_t TParamStatement::TextCodePage() const noexcept {
  return F->Attachment != nullptr ? F->Attachment->TextCodePage() : 0;
}

// The nullable bit is masked off before the type is compared.
bool TParamStatement::ParamIsBlob(std::size_t i) const { return (F->Described.at(i).sqltype & ~1) == SQL_BLOB; }

std::int32_t TParamStatement::ParamCharSet(std::size_t i) const {
  const XSQLVAR& var = F->Described.at(i);
  switch (var.sqltype & ~1) {
    case SQL_TEXT:
    // Text types keep the character set in the low byte of sqlsubtype; a blob of subtype 1 keeps
    // it in the low byte of sqlscale, other blobs give 1, and other types give 0.
    case SQL_VARYING: return var.sqlsubtype & 0xFF;
    case SQL_BLOB: return var.sqlsubtype == 1 ? (var.sqlscale & 0xFF) : 1;
    default: return 0;
  }
}

void TParamStatement::SetNull(std::size_t i) {
  const XSQLVAR& described = F->Described.at(i);
  // Binds storage of the described type and length, at least 1 byte, and then marks it null.
  F->Bind(i, static_cast<short>(described.sqltype & ~1), std::max<short>(described.sqllen, 1), described.sqlscale);
  F->Nulls[i] = -1;
}

void TParamStatement::SetInt64(std::size_t i, std::int64_t value, std::int32_t scale) {
  // The scale goes into sqlscale, so value 12345 with scale -2 is sent as 123.45.
  F->BindValue<ISC_INT64>(i, SQL_INT64, value, static_cast<short>(scale));
}
void TParamStatement::SetFloat(std::size_t i, float value) { F->BindValue(i, SQL_FLOAT, value); }
void TParamStatement::SetDouble(std::size_t i, double value) { F->BindValue(i, SQL_DOUBLE, value); }
void TParamStatement::SetDate(std::size_t i, std::int32_t days) { F->BindValue<ISC_DATE>(i, SQL_TYPE_DATE, days); }
void TParamStatement::SetTime(std::size_t i, std::uint32_t ticks) { F->BindValue<ISC_TIME>(i, SQL_TYPE_TIME, ticks); }
void TParamStatement::SetTimestamp(std::size_t i, std::int32_t days, std::uint32_t ticks) {
  ISC_TIMESTAMP stamp;
  stamp.timestamp_date = days;
  stamp.timestamp_time = ticks;
  F->BindValue(i, SQL_TIMESTAMP, stamp);
}
void TParamStatement::SetBoolean(std::size_t i, bool value) {
  F->BindValue<FB_BOOLEAN>(i, SQL_BOOLEAN, value ? FB_TRUE : FB_FALSE);
}

void TParamStatement::SetBytes(std::size_t i, std::string_view bytes, const std::string& what) {
  // A blob parameter is first written as a new blob in the statement's transaction, and the
  // parameter is then bound to that blob's id.
  if (ParamIsBlob(i)) {
    fb::TFbStatus status(TextCodePage());
    isc_blob_handle blob = 0;
    ISC_QUAD id{};
    isc_create_blob2(status.Vector(), F->Attachment->Handle(), F->Transaction->Handle(), &blob, &id, 0, nullptr);
    status.Check();
    // Written in segments of at most kBlobSegment: 70000 bytes go as 32768, 32768 and 4464.
    for (std::size_t at = 0; at < bytes.size(); at += kBlobSegment) {
      const std::size_t length = std::min(kBlobSegment, bytes.size() - at);
      isc_put_segment(status.Vector(), &blob, static_cast<unsigned short>(length), bytes.data() + at);
      if (status.Failed()) {
        // A separate status is used for the cancel, so Raise still reports the put_segment error.
        fb::TFbStatus cancelling;
        isc_cancel_blob(cancelling.Vector(), &blob);
        status.Raise();
      }
    }
    isc_close_blob(status.Vector(), &blob);
    status.Check();
    XSQLVAR& var = F->Param(i);
    F->BindValue(i, SQL_BLOB, id);
    // BindValue gives scale 0, so the described subtype and scale are written back after binding.
    var.sqlsubtype = F->Described[i].sqlsubtype;
    var.sqlscale = F->Described[i].sqlscale;
    return;
  }
  // Checked before the size is cast to short for the length prefix.
  if (bytes.size() > kMaxStringParam)
    throw EDatabaseError(text::Format("The value of %s is longer than %zu bytes", what.c_str(), kMaxStringParam));
  // Sent as SQL_VARYING whatever the described string type: the 2-byte length first, then the
  // bytes.
  char* data = F->Bind(i, SQL_VARYING, static_cast<short>(bytes.size()));
  const auto length = static_cast<short>(bytes.size());
  std::memcpy(data, &length, sizeof length);
  if (!bytes.empty()) std::memcpy(data + sizeof length, bytes.data(), bytes.size());
}

void TParamStatement::Execute() {
  fb::TFbStatus status(TextCodePage());
  // A cursor left open by an earlier Execute is closed first, so a repeated select starts a fresh
  // result.
  if (F->CursorOpen) {
    isc_dsql_free_statement(status.Vector(), &F->Handle, DSQL_close);
    F->CursorOpen = false;
  }
  // A statement without parameters is executed with no input descriptor.
  XSQLDA* in = F->Described.empty() ? nullptr : F->In();
  isc_dsql_execute(status.Vector(), F->Transaction->Handle(), &F->Handle, SQLDA_VERSION1, in);
  status.Check();
  F->CursorOpen = F->Type == fb::kStmtSelect || F->Type == fb::kStmtSelectForUpdate;
}

// Sums the insert, update and delete counts the engine reports for the statement.
std::int64_t TParamStatement::RowsAffected() {
  const char items[] = {isc_info_sql_records, isc_info_end};
  char buffer[128] = {};
  fb::TFbStatus status(TextCodePage());
  isc_dsql_sql_info(status.Vector(), &F->Handle, sizeof items, items, sizeof buffer, buffer);
  status.Check();
  // An answer without the records item gives 0.
  if (buffer[0] != isc_info_sql_records) return 0;
  std::int64_t rows = 0;
  // Items after the 3 bytes of the answer's own tag and length: tag, 2-byte
  // length, count.
  const char* p = buffer + 3;
  const char* const end = buffer + sizeof buffer;
  while (p + 3 <= end && *p != isc_info_end) {
    const char item = *p;
    const short length = static_cast<short>(isc_vax_integer(p + 1, 2));
    // Stops on a negative length or on one that would read past the buffer.
    if (length < 0 || p + 3 + length > end) break;
    const ISC_LONG count = isc_vax_integer(p + 3, length);
    if (item == isc_info_req_insert_count || item == isc_info_req_update_count || item == isc_info_req_delete_count)
      rows += count;
    p += 3 + length;
  }
  return rows;
}

bool TParamStatement::Fetch(std::vector<std::string>& row) {
  if (!F->CursorOpen) return false;
  fb::TFbStatus status(TextCodePage());
  XSQLDA* out = F->Out.Get();
  const ISC_STATUS result = isc_dsql_fetch(status.Vector(), &F->Handle, SQLDA_VERSION1, out);
  // 100 marks the end of the result set; CursorOpen stays set, and later calls return false the
  // same way.
  if (result == 100) return false;
  status.Check();
  row.assign(static_cast<std::size_t>(out->sqld), std::string());
  for (short c = 0; c < out->sqld; ++c) {
    const XSQLVAR& var = out->sqlvar[c];
    std::string& cell = row[static_cast<std::size_t>(c)];
    // A null cell, marked by the nullable bit and an indicator of -1, stays an empty string, just
    // like an empty text value.
    if ((var.sqltype & 1) != 0 && *var.sqlind == -1) continue;
    switch (var.sqltype & ~1) {
      // CHAR values come back at their full declared length, padding included.
      case SQL_TEXT: cell.assign(var.sqldata, static_cast<std::size_t>(var.sqllen)); break;
      case SQL_VARYING: {
        short length = 0;
        std::memcpy(&length, var.sqldata, sizeof length);
        // The length prefix is clamped to 0..sqllen before the bytes are copied.
        cell.assign(var.sqldata + sizeof length, static_cast<std::size_t>(std::clamp<short>(length, 0, var.sqllen)));
        break;
      }
      case SQL_SHORT: {
        short value = 0;
        std::memcpy(&value, var.sqldata, sizeof value);
        cell = std::to_string(value);
        break;
      }
      case SQL_LONG: {
        ISC_LONG value = 0;
        std::memcpy(&value, var.sqldata, sizeof value);
        cell = std::to_string(value);
        break;
      }
      case SQL_INT64: {
        ISC_INT64 value = 0;
        std::memcpy(&value, var.sqldata, sizeof value);
        cell = std::to_string(value);
        break;
      }
      default: break;  // the lookups read text and counts only
    }
  }
  return true;
}

}  // namespace ss::appserver
