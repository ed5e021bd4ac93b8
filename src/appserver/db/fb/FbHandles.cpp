/*
 * Wraps the client library's attachment, transaction, statement and status objects so each is
 * given back exactly once, and turns the engine's raw byte formats (parameter blocks, info
 * replies, the output message, blob segments) into the layer's settings and values. A connection
 * runs Attach, then Start, then Prepare, Execute and Fetch with ReadRow per row. TAttachment and
 * TTransaction share the list of unfinished transactions: a rollback the engine refuses is handed
 * to the attachment, and Detach retries it before letting the attachment go. Blob reads and the
 * legacy handles go through the older isc_* calls on handles made for the same attachment and
 * transaction.
 */
#include "appserver/db/fb/FbHandles.h"

#include <algorithm>
#include <cstring>

#include "appserver/db/values/CharacterSets.h"
#include "appserver/db/fb/WipedBytes.h"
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
  // The version byte comes first; every item after it is a tag, a one-byte length and the value.
  explicit TParamBlock(char version) { FBytes.Push(version); }

  void AddText(char tag, std::string_view value, const char* what) {
    // The length has to fit the single length byte, so a 300-byte password raises here before any
    // of its bytes enter the block; `what` names the setting in the message.
    if (value.size() > kMaxItemLength)
      throw EDatabaseError(text::Format("Connection parameter %s is longer than %zu bytes", what, kMaxItemLength));
    FBytes.Push(tag);
    // The size is at most 255 here, so the cast keeps the exact byte even where char is signed.
    FBytes.Push(static_cast<char>(value.size()));
    FBytes.Append(value);
  }
  void AddByte(char tag, char value) {
    FBytes.Push(tag);
    // A one-byte item: length 1, then the value itself.
    FBytes.Push(1);
    FBytes.Push(value);
  }
  const char* Data() const { return FBytes.Data(); }
  short Size() const { return static_cast<short>(FBytes.Size()); }

 private:
  TWipedBytes FBytes;
};

// True when a failed rollback means there is no transaction left to end:
// its attachment is gone, or the engine no longer knows it.
bool TransactionGone(ISC_STATUS code) {
  // Shared by Detach and Rollback to tell a transaction that no longer exists from one that only
  // refused to end.
  return MeansLostConnection(code) || code == isc_bad_trans_handle || code == isc_bad_db_handle;
}

Firebird::IMaster* Master() { return Firebird::fb_get_master_interface(); }

// The transaction parameter block for the settings.
std::vector<unsigned char> TransactionParams(const TConnectionSettings& settings, TTransactionAccess access) {
  // The block starts with its version, then access, isolation and lock-wait items in that order.
  std::vector<unsigned char> tpb{isc_tpb_version3};
  tpb.push_back(access == TTransactionAccess::ReadOnly ? isc_tpb_read : isc_tpb_write);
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
  // A lock time-out only makes sense when waiting; it goes as length 4 then the seconds least
  // significant byte first, so 10 seconds becomes 4, 0x0A, 0, 0, 0.
  if (settings.WaitOnLocks && settings.LockTimeoutSeconds > 0) {
    const std::int32_t seconds = settings.LockTimeoutSeconds;
    tpb.push_back(isc_tpb_lock_timeout);
    tpb.push_back(static_cast<unsigned char>(sizeof seconds));
    for (std::size_t i = 0; i < sizeof seconds; ++i)
      tpb.push_back(static_cast<unsigned char>((seconds >> (8 * i)) & 0xFF));
  }
  return tpb;
}

}  // namespace

bool IsLocalPath(std::string_view database) {
  // An empty name is neither a path nor a remote address, so it is not local.
  if (database.empty()) return false;
  // A leading slash or dot marks a path even when it holds a colon later, as in "/data/a:b.fdb".
  if (database.front() == '/' || database.front() == '.') return true;
  // Otherwise any colon means a remote form: "srv:/data/a.fdb" goes to the network client, "a.fdb"
  // stays with the embedded engine.
  return database.find(':') == std::string_view::npos;
}

// ---- TCallStatus -----------------------------------------------------------

TCallStatus::TCallStatus(std::uint32_t textCodePage)
    : FStatus(Master()->getStatus()), FTextCodePage(textCodePage), FWrapper(FStatus) {}

// The status came from the master interface in the constructor and is disposed with its owner.
TCallStatus::~TCallStatus() { FStatus->dispose(); }

ISC_STATUS TCallStatus::Code() const noexcept {
  // Before the first argument is read, a call that did not fail reports 0.
  if (!Failed()) return 0;
  const ISC_STATUS* vector = FWrapper.getErrors();
  // The vector starts with 1 when its first argument is an error code; any other layout yields 0.
  return vector[0] == 1 ? vector[1] : 0;
}

void TCallStatus::Raise(const std::string& context) const {
  RaiseStatus(FWrapper.getErrors(), FTextCodePage, context);
}

// ---- TAttachment -----------------------------------------------------------

TAttachment::~TAttachment() {
  // With no attachment there is nothing to roll back or detach.
  if (FAttachment == nullptr) return;
  TCallStatus status;
  // The destructor cannot keep a transaction the engine refuses to end, so a failed rollback still
  // gives up our reference.
  for (Firebird::ITransaction* transaction : FUnfinished) {
    transaction->rollback(status());
    if (status.Failed()) transaction->release();
  }
  FUnfinished.clear();
  Drop();
}

void TAttachment::Drop() noexcept {
  // Held so Cancel never calls into an attachment being detached.
  std::lock_guard lock(FCancelLock);
  TCallStatus status;
  FAttachment->detach(status());
  if (status.Failed()) FAttachment->release();  // detach releases only when it succeeds
  FAttachment = nullptr;
  // The legacy handle dies with the attachment and is cleared with it.
  FHandle = 0;
}

void TAttachment::Cancel() noexcept {
  std::lock_guard lock(FCancelLock);
  if (FAttachment == nullptr) return;
  // The lock keeps the attachment from being let go meanwhile; the engine
  // answers at once, whether or not a statement runs.
  TCallStatus status;
  // fb_cancel_raise makes the running statement fail; the outcome in status is not looked at.
  FAttachment->cancelOperation(status(), fb_cancel_raise);
}

void TAttachment::KeepUnfinished(Firebird::ITransaction* transaction) { FUnfinished.push_back(transaction); }

void TAttachment::Attach(const TConnectionSettings& settings) {
  // Attaching twice does nothing; the settings of the second call are ignored.
  if (FAttachment != nullptr) return;
  TParamBlock dpb(isc_dpb_version1);
  if (!settings.UserName.empty()) dpb.AddText(isc_dpb_user_name, settings.UserName, "User_Name");
  if (!settings.Password.empty()) dpb.AddText(isc_dpb_password, settings.Password, "Password");
  if (!settings.RoleName.empty()) dpb.AddText(isc_dpb_sql_role_name, settings.RoleName, "RoleName");
  if (!settings.ServerCharSet.empty()) dpb.AddText(isc_dpb_lc_ctype, settings.ServerCharSet, "ServerCharSet");
  if (!settings.ProcessName.empty()) dpb.AddText(isc_dpb_process_name, settings.ProcessName, "ProcessName");
  // The dialect travels as a single byte item.
  dpb.AddByte(isc_dpb_sql_dialect, static_cast<char>(settings.Dialect));
  // The path's bytes are UTF-8 whatever character set the connection asks
  // for: without this a folder named outside ASCII cannot be opened.
  dpb.AddText(isc_dpb_utf8_filename, "", "Database");
  // A file path goes to the engine inside this process, never to a server
  // that happens to run beside it; anything else to the network client.
  dpb.AddText(isc_dpb_config, IsLocalPath(settings.Database) ? "Providers=Engine12" : "Providers=Remote",
              "Database");

  // Worked out before the call so that even the attach error is read in the connection's code
  // page.
  const std::uint32_t textCodePage = ConnectionCodePage(settings.ServerCharSet);
  TCallStatus status(textCodePage);
  Firebird::IProvider* dispatcher = Master()->getDispatcher();
  Firebird::IAttachment* attachment =
      dispatcher->attachDatabase(status(), settings.Database.c_str(), static_cast<unsigned>(dpb.Size()),
                                 reinterpret_cast<const unsigned char*>(dpb.Data()));
  // Released before Check, so a failed attach does not leak the dispatcher.
  dispatcher->release();
  status.Check();
  // The legacy handle is what the blob and parameter calls need, so Attach fails if it cannot be
  // made.
  isc_db_handle handle = 0;
  TFbStatus legacy(textCodePage);
  fb_get_database_handle(legacy.Vector(), &handle, attachment);
  // The new attachment is detached (or released if detaching fails) before raising, leaving this
  // object unattached.
  if (legacy.Failed()) {
    attachment->detach(status());
    if (status.Failed()) attachment->release();
    legacy.Raise();
  }
  // Published under the lock so Cancel sees either no attachment or a complete one.
  std::lock_guard lock(FCancelLock);
  FAttachment = attachment;
  FHandle = handle;
  FTextCodePage = textCodePage;
}

void TAttachment::Detach() {
  if (FAttachment == nullptr) return;
  TCallStatus status(FTextCodePage);
  // Works from the back; a refusal that is not a lost transaction raises with that transaction and
  // those before it still kept and the attachment still open, so Detach can be called again.
  while (!FUnfinished.empty()) {
    FUnfinished.back()->rollback(status());
    if (status.Failed() && !TransactionGone(status.Code())) status.Raise();
    // A transaction that is gone is released on our side and dropped from the list.
    if (status.Failed()) FUnfinished.back()->release();
    FUnfinished.pop_back();
  }
  // Not while Cancel uses the attachment.
  std::lock_guard lock(FCancelLock);
  FAttachment->detach(status());
  // A lost connection counts as detached: the attachment is released and cleared below instead of
  // raising.
  if (status.Failed() && !MeansLostConnection(status.Code())) status.Raise();
  if (status.Failed()) FAttachment->release();  // detach releases only when it succeeds
  FAttachment = nullptr;
  FHandle = 0;
}

void TAttachment::Abandon() noexcept {
  // Released without asking the engine to roll back, since the connection is already lost.
  for (Firebird::ITransaction* transaction : FUnfinished) transaction->release();
  FUnfinished.clear();
  // The engine has dropped the attachment; detaching only frees our side.
  if (FAttachment != nullptr) Drop();
}

std::int64_t TAttachment::Id() {
  // The reply is the item tag, a two-byte little-endian length and the value, ended by
  // isc_info_end.
  const unsigned char items[] = {isc_info_attachment_id, isc_info_end};
  unsigned char buffer[64] = {};
  TCallStatus status(FTextCodePage);
  FAttachment->getInfo(status(), sizeof items, items, sizeof buffer, buffer);
  status.Check();
  if (buffer[0] != isc_info_attachment_id) throw EDatabaseError("The database did not report the attachment id");
  // For a length of 4 the id is read from bytes 3 to 6 of the buffer.
  const short length = static_cast<short>(isc_vax_integer(reinterpret_cast<const char*>(buffer + 1), 2));
  // More than eight bytes would not fit the 64-bit result.
  if (length <= 0 || length > 8) throw EDatabaseError("The database did not report the attachment id");
  return isc_portable_integer(buffer + 3, length);
}

// ---- TTransaction ----------------------------------------------------------

TTransaction::~TTransaction() { Rollback(); }

void TTransaction::Start(TAttachment& attachment, const TConnectionSettings& settings, TTransactionAccess access) {
  // Starting an active transaction does nothing; settings and access are ignored.
  if (FTransaction != nullptr) return;
  const std::vector<unsigned char> tpb = TransactionParams(settings, access);
  TCallStatus status(attachment.TextCodePage());
  Firebird::ITransaction* transaction =
      attachment.Get()->startTransaction(status(), static_cast<unsigned>(tpb.size()), tpb.data());
  status.Check();
  FTransaction = transaction;
  // The legacy handle is made later, by Handle, only when needed.
  FHandle = 0;
  // Kept for the code page of messages and for handing over a transaction that will not roll back.
  FAttachment = &attachment;
}

void TTransaction::ExecuteOnce(const std::string& text, int dialect) {
  if (FTransaction == nullptr) throw EDatabaseError("The transaction is not active");
  // The text is passed with length 0 and read up to its first zero, so an embedded zero would
  // silently cut it short.
  if (text.find('\0') != std::string::npos) throw EDatabaseError("The SQL text contains a zero character");
  TCallStatus status(FAttachment->TextCodePage());
  // Length 0: the text runs to its terminating zero. The transaction comes
  // back unchanged for the statements this is meant for.
  Firebird::ITransaction* after = FAttachment->Get()->execute(status(), FTransaction, 0, text.c_str(),
                                                             static_cast<unsigned>(dialect), nullptr, nullptr,
                                                             nullptr, nullptr);
  status.Check();
  // A statement that ends or swaps the transaction (COMMIT, SET TRANSACTION) would leave
  // FTransaction pointing at the wrong object.
  if (after != FTransaction) throw EDatabaseError("The statement changed the transaction it ran in");
}

isc_tr_handle* TTransaction::Handle() {
  // Made once on first use; 0 means not made yet, so later calls return the same handle.
  if (FHandle == 0 && FTransaction != nullptr) {
    TFbStatus status(FAttachment->TextCodePage());
    fb_get_transaction_handle(status.Vector(), &FHandle, FTransaction);
    status.Check();
  }
  return &FHandle;
}

void TTransaction::Commit(bool retaining) {
  if (FTransaction == nullptr) return;
  TCallStatus status(FAttachment->TextCodePage());
  // Retaining keeps the same object active, so FTransaction and FHandle stay as they are.
  if (retaining) {
    FTransaction->commitRetaining(status());
    status.Check();
    return;
  }
  FTransaction->commit(status());  // releases the transaction when it succeeds
  status.Check();
  // Cleared only after a successful commit; a failure raised above and left the transaction
  // active.
  FTransaction = nullptr;
  FHandle = 0;
}

void TTransaction::Rollback() noexcept {
  if (FTransaction == nullptr) return;
  // Default code page: a failure here is never raised, so no message is read.
  TCallStatus status;
  FTransaction->rollback(status());  // releases the transaction when it succeeds
  // A transaction whose attachment is gone has ended with it. One the
  // engine would not roll back is still there: its attachment keeps it.
  if (status.Failed()) {
    // A refused rollback moves to the attachment, which retries it in Detach.
    if (!TransactionGone(status.Code()) && FAttachment != nullptr) {
      try {
        // If storing it runs out of memory, FTransaction is still set and is released just below
        // instead.
        FAttachment->KeepUnfinished(FTransaction);
        FTransaction = nullptr;
      } catch (const std::bad_alloc&) {
      }
    }
    if (FTransaction != nullptr) FTransaction->release();
  }
  FTransaction = nullptr;
  FHandle = 0;
}

// ---- TDescriptor -----------------------------------------------------------

TDescriptor::TDescriptor(short columns) { Reserve(columns); }

void TDescriptor::Reserve(short columns) {
  // Zero or negative counts become one entry, so the area always has a sqlvar.
  if (columns < 1) columns = 1;
  // An area already big enough is kept with its buffers; a new one is zeroed and the old buffers
  // are dropped, since they were bound to the old entries.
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
  // Sized once before the loop so the indicator addresses handed to sqlind stay valid; a negative
  // sqld gives none.
  FIndicators.assign(static_cast<std::size_t>(std::max<short>(sqlda->sqld, 0)), 0);
  for (short i = 0; i < sqlda->sqld; ++i) {
    XSQLVAR& var = sqlda->sqlvar[i];
    std::size_t size = static_cast<std::size_t>(var.sqllen);
    // The nullable bit is masked off; VARCHAR also carries a two-byte length before its text, so
    // sqllen 10 needs 12 bytes.
    if ((var.sqltype & ~1) == SQL_VARYING) size += sizeof(short);
    // At least one byte, so a zero-length column still points at storage.
    FBuffers.push_back(std::make_unique<char[]>(std::max<std::size_t>(size, 1)));
    var.sqldata = FBuffers.back().get();
    var.sqlind = &FIndicators[static_cast<std::size_t>(i)];
  }
}

// ---- TStatement ------------------------------------------------------------

TStatement::~TStatement() { Drop(); }

void TStatement::Prepare(TAttachment& attachment, TTransaction& transaction, const std::string& text, int dialect) {
  // Whatever was prepared before is freed first, so a failed prepare leaves the statement empty.
  Drop();
  if (text.find('\0') != std::string::npos) throw EDatabaseError("The SQL text contains a zero character");
  FTextCodePage = attachment.TextCodePage();
  // FStatus lives as long as the statement, so it takes on each new attachment's code page.
  FStatus.SetTextCodePage(FTextCodePage);
  // Length 0: the text runs to its terminating zero, so texts longer than
  // 64 KiB pass whole.
  FStatement = attachment.Get()->prepare(FStatus(), transaction.Get(), 0, text.c_str(),
                                         static_cast<unsigned>(dialect),
                                         Firebird::IStatement::PREPARE_PREFETCH_METADATA);
  FStatus.Check();
  FType = static_cast<int>(FStatement->getType(FStatus()));
  FStatus.Check();
  FOutput = FStatement->getOutputMetadata(FStatus());
  FStatus.Check();
  const unsigned count = FOutput->getCount(FStatus());
  FStatus.Check();
  FColumns.assign(count, TColumn{});
  for (unsigned i = 0; i < count; ++i) {
    TColumn& column = FColumns[i];
    // The low bit only marks nullability; the null flag itself is read from NullOffset.
    column.Type = FOutput->getType(FStatus(), i) & ~1u;
    column.Nullable = FOutput->isNullable(FStatus(), i);
    column.Length = FOutput->getLength(FStatus(), i);
    column.Offset = FOutput->getOffset(FStatus(), i);
    column.NullOffset = FOutput->getNullOffset(FStatus(), i);
    column.SubType = FOutput->getSubType(FStatus(), i);
    column.Scale = FOutput->getScale(FStatus(), i);
    column.CharSet = FOutput->getCharSet(FStatus(), i);
    column.Name = FOutput->getAlias(FStatus(), i);
    column.FieldName = FOutput->getField(FStatus(), i);
    column.RelationName = FOutput->getRelation(FStatus(), i);
    FStatus.Check();
  }
  // A statement without columns gets an empty message buffer.
  FMessage.assign(count > 0 ? FOutput->getMessageLength(FStatus()) : 0, 0);
  FStatus.Check();
}

void TStatement::Execute(TTransaction& transaction) {
  // Selects open a cursor whose rows Fetch writes into FMessage.
  const bool cursor = FType == kStmtSelect || FType == kStmtSelectForUpdate;
  if (cursor) {
    FCursor = FStatement->openCursor(FStatus(), transaction.Get(), nullptr, nullptr, FOutput, 0);
  } else if (HasOutput()) {
    // The single output row is written into FMessage at once, ready for ReadRow.
    FStatement->execute(FStatus(), transaction.Get(), nullptr, nullptr, FOutput, FMessage.data());
  } else {
    FStatement->execute(FStatus(), transaction.Get(), nullptr, nullptr, nullptr, nullptr);
  }
  FStatus.Check();
}

bool TStatement::Fetch() {
  // Without an open cursor (not a select, or never executed) there are no rows.
  if (FCursor == nullptr) return false;
  const int result = FCursor->fetchNext(FStatus(), FMessage.data());
  FStatus.Check();
  // Any result other than RESULT_OK, such as no more data, ends the rows.
  return result == Firebird::IStatus::RESULT_OK;
}

void TStatement::CloseCursor() noexcept {
  if (FCursor == nullptr) return;
  FCursor->close(FStatus());  // releases the cursor when it succeeds
  if (FStatus.Failed()) FCursor->release();
  FCursor = nullptr;
}

void TStatement::Drop() noexcept {
  CloseCursor();
  // The cursor is closed before the metadata and the statement it depends on are let go.
  FType = 0;
  FColumns.clear();
  if (FOutput != nullptr) FOutput->release();
  FOutput = nullptr;
  if (FStatement == nullptr) return;
  FStatement->free(FStatus());  // releases the statement when it succeeds
  if (FStatus.Failed()) FStatement->release();
  FStatement = nullptr;
}

std::vector<TSQLField> TStatement::Fields() const {
  std::vector<TSQLField> fields;
  fields.reserve(FColumns.size());
  for (const TColumn& column : FColumns) {
    TSQLField field;
    field.TextCodePage = FTextCodePage;
    field.Name = column.Name;
    field.FieldName = column.FieldName;
    field.RelationName = column.RelationName;
    field.Scale = column.Scale;
    field.Length = static_cast<std::int32_t>(column.Length);
    field.Nullable = column.Nullable;
    switch (column.Type) {
      case SQL_TEXT:
      case SQL_VARYING:
        field.Type = TSQLType::Text;
        field.FixedLength = column.Type == SQL_TEXT;
        // Only the low byte is kept as the character-set id.
        field.CharSetId = static_cast<std::int32_t>(column.CharSet & 0xFF);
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
        field.SubType = column.SubType;
        // Only subtype 1 (text) blobs carry a character set; other blobs get 0.
        field.CharSetId = column.SubType == 1 ? static_cast<std::int32_t>(column.CharSet & 0xFF) : 0;
        field.Scale = 0;
        break;
      case SQL_BOOLEAN: field.Type = TSQLType::Boolean; break;
      case SQL_ARRAY: field.Type = TSQLType::Array; break;
      // Any type not listed is reported as Null, and ReadRow reads such values as NULL.
      default: field.Type = TSQLType::Null; break;
    }
    fields.push_back(std::move(field));
  }
  return fields;
}

namespace {

// Uses the legacy handles, so the attachment's and the transaction's handles must exist.
std::string ReadBlob(TAttachment& attachment, TTransaction& transaction, ISC_QUAD id, std::int64_t maxBytes) {
  TFbStatus status(attachment.TextCodePage());
  isc_blob_handle blob = 0;
  isc_open_blob2(status.Vector(), attachment.Handle(), transaction.Handle(), &blob, &id, 0, nullptr);
  status.Check();
  std::string bytes;
  char segment[kBlobSegment];
  for (;;) {
    // A negative cap reads the whole blob; a cap of 0 reads nothing.
    if (maxBytes >= 0 && static_cast<std::int64_t>(bytes.size()) >= maxBytes) break;
    unsigned short got = 0;
    const ISC_STATUS result = isc_get_segment(status.Vector(), &blob, &got, kBlobSegment, segment);
    // isc_segment means a partial segment arrived and is appended like a full one.
    if (result != 0 && result != isc_segment) {
      if (result == isc_segstr_eof) break;
      // Closed with a separate status so the read error is the one raised.
      TFbStatus closing;
      isc_close_blob(closing.Vector(), &blob);
      status.Raise();
    }
    bytes.append(segment, got);  // grows only by what arrived
  }
  // The last segment may overshoot: with a cap of 40000, two 32768-byte reads give 65536, trimmed
  // to 40000.
  if (maxBytes >= 0 && static_cast<std::int64_t>(bytes.size()) > maxBytes)
    bytes.resize(static_cast<std::size_t>(maxBytes));
  // A failure to close is not reported.
  TFbStatus closing;
  isc_close_blob(closing.Vector(), &blob);
  return bytes;
}

template <class T>
T Load(const char* data) {
  // Copied byte by byte because message offsets need not suit the type's alignment.
  T value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

}  // namespace

void TStatement::ReadRow(TAttachment& attachment, TTransaction& transaction, std::int64_t maxBlobBytes,
                         std::vector<TSQLValue>& row) {
  // Existing values are overwritten in place, keeping their storage.
  row.resize(FColumns.size());
  const unsigned char* message = FMessage.data();
  for (std::size_t i = 0; i < FColumns.size(); ++i) {
    const TColumn& column = FColumns[i];
    TSQLValue& value = row[i];
    // The null flag is a short at NullOffset; nonzero means NULL and the value is skipped.
    value.IsNull = Load<short>(reinterpret_cast<const char*>(message + column.NullOffset)) != 0;
    if (value.IsNull) continue;
    const char* data = reinterpret_cast<const char*>(message + column.Offset);
    switch (column.Type) {
      // CHAR arrives padded to its full length.
      case SQL_TEXT: value.Bytes.assign(data, column.Length); break;
      case SQL_VARYING: {
        // The two-byte length is clamped to the column length so a bad prefix cannot read past the
        // value.
        const std::size_t length = std::min<std::size_t>(Load<std::uint16_t>(data), column.Length);
        value.Bytes.assign(data + sizeof(std::uint16_t), length);
        break;
      }
      case SQL_SHORT: value.Integer = Load<short>(data); break;
      case SQL_LONG: value.Integer = Load<ISC_LONG>(data); break;
      case SQL_INT64: value.Integer = Load<ISC_INT64>(data); break;
      // Any nonzero byte becomes 1.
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
      // The message holds only the blob id; its contents are read now with the legacy handles.
      case SQL_BLOB: value.Bytes = ReadBlob(attachment, transaction, Load<ISC_QUAD>(data), maxBlobBytes); break;
      default: value.IsNull = true; break;  // arrays and NULL columns
    }
  }
}

}  // namespace ss::appserver::fb
