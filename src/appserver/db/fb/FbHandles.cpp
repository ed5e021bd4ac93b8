#include "appserver/db/fb/FbHandles.h"

#include <string.h>  // explicit_bzero

#include <algorithm>
#include <cstring>

#include "platform/text/Text.h"

namespace ss::appserver::fb {
namespace {

// Longest value one parameter-block item can carry.
constexpr std::size_t kMaxItemLength = 255;
// Bytes read from a blob per call.
constexpr unsigned short kBlobSegment = 32 * 1024;

// A parameter block that wipes itself, since it may hold the password.
class TParamBlock {
 public:
  explicit TParamBlock(char version) { FBytes.push_back(version); }
  ~TParamBlock() { explicit_bzero(FBytes.data(), FBytes.size()); }
  TParamBlock(const TParamBlock&) = delete;
  TParamBlock& operator=(const TParamBlock&) = delete;

  void AddText(char tag, std::string_view value, const char* what) {
    if (value.size() > kMaxItemLength)
      throw EDatabaseError(text::Format("Connection parameter %s is longer than %zu bytes", what, kMaxItemLength));
    FBytes.reserve(FBytes.size() + 2 + value.size());
    FBytes.push_back(tag);
    FBytes.push_back(static_cast<char>(value.size()));
    FBytes.insert(FBytes.end(), value.begin(), value.end());
  }
  void AddByte(char tag, char value) {
    FBytes.push_back(tag);
    FBytes.push_back(1);
    FBytes.push_back(value);
  }
  const char* Data() const { return FBytes.data(); }
  short Size() const { return static_cast<short>(FBytes.size()); }

 private:
  std::vector<char> FBytes;
};

// True when a failed rollback means there is no transaction left to end:
// its attachment is gone, or the engine no longer knows the handle.
bool TransactionGone(ISC_STATUS code) {
  return MeansLostConnection(code) || code == isc_bad_trans_handle || code == isc_bad_db_handle;
}

}  // namespace

bool IsLocalPath(std::string_view database) {
  if (database.empty()) return false;
  if (database.front() == '/' || database.front() == '.') return true;
  return database.find(':') == std::string_view::npos;
}

// ---- TAttachment -----------------------------------------------------------

TAttachment::~TAttachment() {
  if (FHandle == 0) return;
  TFbStatus status;
  for (isc_tr_handle& transaction : FUnfinished) isc_rollback_transaction(status.Vector(), &transaction);
  FUnfinished.clear();
  Publish(0);
  isc_detach_database(status.Vector(), &FHandle);
  FHandle = 0;
}

void TAttachment::Publish(isc_db_handle handle) noexcept {
  std::lock_guard lock(FCancelLock);
  FCancelHandle = handle;
}

void TAttachment::Cancel() noexcept {
  std::lock_guard lock(FCancelLock);
  if (FCancelHandle == 0) return;
  // The lock keeps the handle from being detached meanwhile; the engine
  // answers at once, whether or not a statement runs.
  isc_db_handle handle = FCancelHandle;
  TFbStatus status;
  fb_cancel_operation(status.Vector(), &handle, fb_cancel_raise);
}

void TAttachment::KeepUnfinished(isc_tr_handle handle) { FUnfinished.push_back(handle); }

void TAttachment::Attach(const TConnectionSettings& settings) {
  if (FHandle != 0) return;
  TParamBlock dpb(isc_dpb_version1);
  if (!settings.UserName.empty()) dpb.AddText(isc_dpb_user_name, settings.UserName, "User_Name");
  if (!settings.Password.empty()) dpb.AddText(isc_dpb_password, settings.Password, "Password");
  if (!settings.RoleName.empty()) dpb.AddText(isc_dpb_sql_role_name, settings.RoleName, "RoleName");
  if (!settings.ServerCharSet.empty()) dpb.AddText(isc_dpb_lc_ctype, settings.ServerCharSet, "ServerCharSet");
  dpb.AddByte(isc_dpb_sql_dialect, static_cast<char>(settings.Dialect));
  // A file path goes to the engine inside this process, never to a server
  // that happens to run beside it; anything else to the network client.
  dpb.AddText(isc_dpb_config, IsLocalPath(settings.Database) ? "Providers=Engine12" : "Providers=Remote",
              "Database");

  TFbStatus status;
  isc_db_handle handle = 0;
  isc_attach_database(status.Vector(), 0, settings.Database.c_str(), &handle, dpb.Size(), dpb.Data());
  status.Check();
  FHandle = handle;
  Publish(handle);
}

void TAttachment::Detach() {
  if (FHandle == 0) return;
  TFbStatus status;
  while (!FUnfinished.empty()) {
    isc_rollback_transaction(status.Vector(), &FUnfinished.back());
    if (status.Failed() && !TransactionGone(status.Code())) status.Raise();
    FUnfinished.pop_back();
  }
  {
    // Not while Cancel uses the handle.
    std::lock_guard lock(FCancelLock);
    isc_detach_database(status.Vector(), &FHandle);
    if (status.Failed() && !MeansLostConnection(status.Code())) status.Raise();
    FCancelHandle = 0;
  }
  FHandle = 0;
}

void TAttachment::Abandon() noexcept {
  FUnfinished.clear();
  if (FHandle == 0) return;
  // The engine has dropped the attachment; detaching only frees the handle.
  std::lock_guard lock(FCancelLock);
  TFbStatus status;
  isc_detach_database(status.Vector(), &FHandle);
  FHandle = 0;
  FCancelHandle = 0;
}

std::int64_t TAttachment::Id() {
  const char items[] = {isc_info_attachment_id, isc_info_end};
  char buffer[64] = {};
  TFbStatus status;
  isc_database_info(status.Vector(), &FHandle, sizeof items, items, sizeof buffer, buffer);
  status.Check();
  if (buffer[0] != isc_info_attachment_id) throw EDatabaseError("The database did not report the attachment id");
  const short length = static_cast<short>(isc_vax_integer(buffer + 1, 2));
  if (length <= 0 || length > 8) throw EDatabaseError("The database did not report the attachment id");
  return isc_portable_integer(reinterpret_cast<const ISC_UCHAR*>(buffer + 3), length);
}

// ---- TTransaction ----------------------------------------------------------

TTransaction::~TTransaction() { Rollback(); }

void TTransaction::Start(TAttachment& attachment, const TConnectionSettings& settings, TTransactionAccess access) {
  if (FHandle != 0) return;
  std::vector<char> tpb{isc_tpb_version3,
                        access == TTransactionAccess::ReadOnly ? char{isc_tpb_read} : char{isc_tpb_write}};
  switch (settings.Isolation) {
    case TTransIsolation::ReadCommitted:
    case TTransIsolation::DirtyRead:  // the engine has no dirty reads; the nearest is read-committed
      tpb.push_back(isc_tpb_read_committed);
      tpb.push_back(isc_tpb_rec_version);
      break;
    case TTransIsolation::RepeatableRead:
      tpb.push_back(isc_tpb_concurrency);
      break;
  }
  tpb.push_back(settings.WaitOnLocks ? isc_tpb_wait : isc_tpb_nowait);
  if (settings.WaitOnLocks && settings.LockTimeoutSeconds > 0) {
    const std::int32_t seconds = settings.LockTimeoutSeconds;
    tpb.push_back(isc_tpb_lock_timeout);
    tpb.push_back(static_cast<char>(sizeof seconds));
    for (std::size_t i = 0; i < sizeof seconds; ++i) tpb.push_back(static_cast<char>((seconds >> (8 * i)) & 0xFF));
  }

  TFbStatus status;
  isc_start_transaction(status.Vector(), &FHandle, 1, attachment.Handle(), static_cast<unsigned short>(tpb.size()),
                        tpb.data());
  if (status.Failed()) {
    FHandle = 0;
    status.Raise();
  }
  FAttachment = &attachment;
}

void TTransaction::Commit(bool retaining) {
  if (FHandle == 0) return;
  TFbStatus status;
  if (retaining) {
    isc_commit_retaining(status.Vector(), &FHandle);
  } else {
    isc_commit_transaction(status.Vector(), &FHandle);
  }
  status.Check();
}

void TTransaction::Rollback() noexcept {
  if (FHandle == 0) return;
  TFbStatus status;
  isc_rollback_transaction(status.Vector(), &FHandle);
  // A transaction whose attachment is gone has ended with it. One the
  // engine would not roll back is still there: its attachment keeps it.
  if (status.Failed() && !TransactionGone(status.Code()) && FAttachment != nullptr) {
    try {
      FAttachment->KeepUnfinished(FHandle);
    } catch (const std::bad_alloc&) {
    }
  }
  FHandle = 0;
}

// ---- TDescriptor -----------------------------------------------------------

TDescriptor::TDescriptor(short columns) { Reserve(columns); }

void TDescriptor::Reserve(short columns) {
  if (columns < 1) columns = 1;
  if (FArea && Get()->sqln >= columns) return;
  FArea = std::make_unique<char[]>(XSQLDA_LENGTH(columns));
  std::memset(FArea.get(), 0, XSQLDA_LENGTH(columns));
  Get()->version = SQLDA_VERSION1;
  Get()->sqln = columns;
  FBuffers.clear();
  FIndicators.clear();
}

void TDescriptor::BindBuffers() {
  XSQLDA* sqlda = Get();
  FBuffers.clear();
  FIndicators.assign(static_cast<std::size_t>(std::max<short>(sqlda->sqld, 0)), 0);
  for (short i = 0; i < sqlda->sqld; ++i) {
    XSQLVAR& var = sqlda->sqlvar[i];
    std::size_t size = static_cast<std::size_t>(var.sqllen);
    if ((var.sqltype & ~1) == SQL_VARYING) size += sizeof(short);
    FBuffers.push_back(std::make_unique<char[]>(std::max<std::size_t>(size, 1)));
    var.sqldata = FBuffers.back().get();
    var.sqlind = &FIndicators[static_cast<std::size_t>(i)];
  }
}

// ---- TStatement ------------------------------------------------------------

TStatement::~TStatement() { Drop(); }

void TStatement::Prepare(TAttachment& attachment, TTransaction& transaction, const std::string& text, int dialect) {
  Drop();
  if (text.find('\0') != std::string::npos) throw EDatabaseError("The SQL text contains a zero character");
  TFbStatus status;
  isc_dsql_allocate_statement(status.Vector(), attachment.Handle(), &FHandle);
  status.Check();

  FOutput.Reserve(1);
  // Length 0: the text runs to its terminating zero, so texts longer than
  // 64 KiB pass whole.
  isc_dsql_prepare(status.Vector(), transaction.Handle(), &FHandle, 0, text.c_str(),
                   static_cast<unsigned short>(dialect), FOutput.Get());
  status.Check();

  const char items[] = {isc_info_sql_stmt_type};
  char answer[16] = {};
  isc_dsql_sql_info(status.Vector(), &FHandle, sizeof items, items, sizeof answer, answer);
  status.Check();
  FType = answer[0] == isc_info_sql_stmt_type ? static_cast<int>(isc_vax_integer(answer + 3, static_cast<short>(
                                                                     isc_vax_integer(answer + 1, 2))))
                                              : 0;

  const short columns = FOutput.Get()->sqld;
  if (columns > FOutput.Get()->sqln) {
    FOutput.Reserve(columns);
    isc_dsql_describe(status.Vector(), &FHandle, SQLDA_VERSION1, FOutput.Get());
    status.Check();
  }
  FOutput.BindBuffers();
}

void TStatement::Execute(TTransaction& transaction) {
  TFbStatus status;
  const bool cursor = FType == kStmtSelect || FType == kStmtSelectForUpdate;
  if (!cursor && HasOutput()) {
    isc_dsql_execute2(status.Vector(), transaction.Handle(), &FHandle, SQLDA_VERSION1, nullptr, FOutput.Get());
  } else {
    isc_dsql_execute(status.Vector(), transaction.Handle(), &FHandle, SQLDA_VERSION1, nullptr);
  }
  status.Check();
  FCursorOpen = cursor;
}

bool TStatement::Fetch() {
  if (!FCursorOpen) return false;
  TFbStatus status;
  const ISC_STATUS result = isc_dsql_fetch(status.Vector(), &FHandle, SQLDA_VERSION1, FOutput.Get());
  if (result == 100) return false;
  status.Check();
  return true;
}

void TStatement::CloseCursor() noexcept {
  if (!FCursorOpen || FHandle == 0) return;
  TFbStatus status;
  isc_dsql_free_statement(status.Vector(), &FHandle, DSQL_close);
  FCursorOpen = false;
}

void TStatement::Drop() noexcept {
  FCursorOpen = false;
  FType = 0;
  if (FHandle == 0) return;
  TFbStatus status;
  isc_dsql_free_statement(status.Vector(), &FHandle, DSQL_drop);
  FHandle = 0;
}

std::vector<TSQLField> TStatement::Fields() {
  std::vector<TSQLField> fields;
  XSQLDA* sqlda = FOutput.Get();
  for (short i = 0; i < sqlda->sqld; ++i) {
    const XSQLVAR& var = sqlda->sqlvar[i];
    TSQLField field;
    field.Name.assign(var.aliasname, static_cast<std::size_t>(std::clamp<short>(var.aliasname_length, 0, 31)));
    field.FieldName.assign(var.sqlname, static_cast<std::size_t>(std::clamp<short>(var.sqlname_length, 0, 31)));
    field.RelationName.assign(var.relname, static_cast<std::size_t>(std::clamp<short>(var.relname_length, 0, 31)));
    field.Scale = var.sqlscale;
    field.Length = var.sqllen;
    field.Nullable = (var.sqltype & 1) != 0;
    switch (var.sqltype & ~1) {
      case SQL_TEXT:
      case SQL_VARYING:
        field.Type = TSQLType::Text;
        field.FixedLength = (var.sqltype & ~1) == SQL_TEXT;
        field.CharSetId = var.sqlsubtype & 0xFF;
        break;
      case SQL_SHORT: field.Type = TSQLType::SmallInt; break;
      case SQL_LONG: field.Type = TSQLType::Integer; break;
      case SQL_INT64: field.Type = TSQLType::BigInt; break;
      case SQL_FLOAT: field.Type = TSQLType::Float; break;
      case SQL_DOUBLE:
      case SQL_D_FLOAT: field.Type = TSQLType::Double; break;
      case SQL_TYPE_DATE: field.Type = TSQLType::Date; break;
      case SQL_TYPE_TIME: field.Type = TSQLType::Time; break;
      case SQL_TIMESTAMP: field.Type = TSQLType::Timestamp; break;
      case SQL_BLOB:
        field.Type = TSQLType::Blob;
        field.SubType = var.sqlsubtype;
        field.CharSetId = var.sqlsubtype == 1 ? (var.sqlscale & 0xFF) : 0;
        field.Scale = 0;
        break;
      case SQL_BOOLEAN: field.Type = TSQLType::Boolean; break;
      case SQL_ARRAY: field.Type = TSQLType::Array; break;
      default: field.Type = TSQLType::Null; break;
    }
    fields.push_back(std::move(field));
  }
  return fields;
}

namespace {

std::string ReadBlob(TAttachment& attachment, TTransaction& transaction, ISC_QUAD id, std::int64_t maxBytes) {
  TFbStatus status;
  isc_blob_handle blob = 0;
  isc_open_blob2(status.Vector(), attachment.Handle(), transaction.Handle(), &blob, &id, 0, nullptr);
  status.Check();
  std::string bytes;
  char segment[kBlobSegment];
  for (;;) {
    if (maxBytes >= 0 && static_cast<std::int64_t>(bytes.size()) >= maxBytes) break;
    unsigned short got = 0;
    const ISC_STATUS result = isc_get_segment(status.Vector(), &blob, &got, kBlobSegment, segment);
    if (result != 0 && result != isc_segment) {
      if (result == isc_segstr_eof) break;
      TFbStatus closing;
      isc_close_blob(closing.Vector(), &blob);
      status.Raise();
    }
    bytes.append(segment, got);  // grows only by what arrived
  }
  if (maxBytes >= 0 && static_cast<std::int64_t>(bytes.size()) > maxBytes)
    bytes.resize(static_cast<std::size_t>(maxBytes));
  TFbStatus closing;
  isc_close_blob(closing.Vector(), &blob);
  return bytes;
}

template <class T>
T Load(const char* data) {
  T value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

}  // namespace

void TStatement::ReadRow(TAttachment& attachment, TTransaction& transaction, std::int64_t maxBlobBytes,
                         std::vector<TSQLValue>& row) {
  XSQLDA* sqlda = FOutput.Get();
  row.assign(static_cast<std::size_t>(sqlda->sqld), TSQLValue{});
  for (short i = 0; i < sqlda->sqld; ++i) {
    const XSQLVAR& var = sqlda->sqlvar[i];
    TSQLValue& value = row[static_cast<std::size_t>(i)];
    if ((var.sqltype & 1) != 0 && *var.sqlind == -1) continue;
    value.IsNull = false;
    const char* data = var.sqldata;
    switch (var.sqltype & ~1) {
      case SQL_TEXT: value.Bytes.assign(data, static_cast<std::size_t>(var.sqllen)); break;
      case SQL_VARYING: {
        const short length = std::clamp<short>(Load<short>(data), 0, var.sqllen);
        value.Bytes.assign(data + sizeof(short), static_cast<std::size_t>(length));
        break;
      }
      case SQL_SHORT: value.Integer = Load<short>(data); break;
      case SQL_LONG: value.Integer = Load<ISC_LONG>(data); break;
      case SQL_INT64: value.Integer = Load<ISC_INT64>(data); break;
      case SQL_BOOLEAN: value.Integer = Load<FB_BOOLEAN>(data) != 0 ? 1 : 0; break;
      case SQL_FLOAT: value.Real = Load<float>(data); break;
      case SQL_DOUBLE:
      case SQL_D_FLOAT: value.Real = Load<double>(data); break;
      case SQL_TYPE_DATE: value.Days = Load<ISC_DATE>(data); break;
      case SQL_TYPE_TIME: value.Ticks = Load<ISC_TIME>(data); break;
      case SQL_TIMESTAMP: {
        const ISC_TIMESTAMP stamp = Load<ISC_TIMESTAMP>(data);
        value.Days = stamp.timestamp_date;
        value.Ticks = stamp.timestamp_time;
        break;
      }
      case SQL_BLOB: value.Bytes = ReadBlob(attachment, transaction, Load<ISC_QUAD>(data), maxBlobBytes); break;
      default: value.IsNull = true; break;  // arrays and NULL columns
    }
  }
}

}  // namespace ss::appserver::fb
