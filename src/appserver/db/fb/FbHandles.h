// Small owners of the client library's objects: an attachment, a
// transaction, a prepared statement with its output message. Internal to
// the database layer (they include the client library's headers). Each
// owner belongs to the thread of the connection that made it
// (TAttachment::Cancel alone may be called from any thread); destructors
// give their object back and never throw.
//
// Attachments, transactions and the statements of TStatement use the
// library's object interfaces, whose result sets hand each row over as one
// message buffer; the statements with parameters (TParamStatement) and
// blobs use the older handle calls on handles made for the same attachment
// and transaction (Handle()).
#pragma once

#include <firebird/Interface.h>
#include <ibase.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "appserver/db/values/ConnectionParams.h"
#include "appserver/db/fb/FbStatus.h"
#include "appserver/db/values/SQLValue.h"

namespace ss::appserver::fb {

// True for a database the embedded engine serves: an absolute or relative
// file path, not "host:path", "host/port:path" or a "protocol://" string.
bool IsLocalPath(std::string_view database);

// One status for the object interfaces' calls, reused call after call. Its
// messages are read in textCodePage, that of the connection the calls go to
// (TAttachment::TextCodePage; 0: the ANSI code page).
class TCallStatus {
 public:
  explicit TCallStatus(std::uint32_t textCodePage = 0);
  ~TCallStatus();
  TCallStatus(const TCallStatus&) = delete;
  TCallStatus& operator=(const TCallStatus&) = delete;

  // Cleared, for the next call.
  Firebird::CheckStatusWrapper* operator()() noexcept {
    FWrapper.init();
    return &FWrapper;
  }
  bool Failed() const noexcept { return (FWrapper.getState() & Firebird::IStatus::STATE_ERRORS) != 0; }
  ISC_STATUS Code() const noexcept;
  // Raises EDatabaseError when the last call failed.
  void Check(const std::string& context = {}) const {
    if (Failed()) Raise(context);
  }
  [[noreturn]] void Raise(const std::string& context = {}) const;
  void SetTextCodePage(std::uint32_t textCodePage) noexcept { FTextCodePage = textCodePage; }

 private:
  Firebird::IStatus* FStatus;
  std::uint32_t FTextCodePage;
  mutable Firebird::CheckStatusWrapper FWrapper;
};

class TAttachment {
 public:
  TAttachment() = default;
  ~TAttachment();
  TAttachment(const TAttachment&) = delete;
  TAttachment& operator=(const TAttachment&) = delete;

  // Attaches to settings.Database with the settings' credentials, role,
  // character set and dialect.
  void Attach(const TConnectionSettings& settings);
  // Rolls back the transactions whose rollback failed before, then
  // detaches. A failure raises and keeps the attachment, unless it says the
  // attachment is gone already (then it is dropped all the same).
  void Detach();
  // Gives the attachment up without asking the engine (it is gone already).
  void Abandon() noexcept;
  bool Attached() const noexcept { return FAttachment != nullptr; }
  Firebird::IAttachment* Get() noexcept { return FAttachment; }
  // A handle for the older calls (made when attached).
  isc_db_handle* Handle() noexcept { return &FHandle; }
  // The engine's number for this attachment (MON$ATTACHMENT_ID).
  std::int64_t Id();
  // The code page of the text this attachment exchanges with the engine
  // (names, messages, NONE and ASCII text): that of its connection
  // character set, the ANSI code page without one (ConnectionCodePage). Set
  // by Attach; each connection reads its own engine text with it.
  std::uint32_t TextCodePage() const noexcept { return FTextCodePage; }

  // Asks the engine to end the statement this attachment runs now (a wait
  // for a locked row ends with "operation was cancelled"); nothing happens
  // when it runs none or is not attached. Any thread.
  void Cancel() noexcept;

  // ---- for TTransaction ----
  // Takes over a transaction the engine would not roll back; Detach tries
  // again before it lets the attachment go.
  void KeepUnfinished(Firebird::ITransaction* transaction);

 private:
  // Detaches without asking whether it worked, and lets the attachment go.
  void Drop() noexcept;

  Firebird::IAttachment* FAttachment = nullptr;
  isc_db_handle FHandle = 0;
  std::uint32_t FTextCodePage = 0;
  std::vector<Firebird::ITransaction*> FUnfinished;  // transactions whose rollback failed
  std::mutex FCancelLock;  // held while Cancel uses FAttachment and while it is let go
};

// What a transaction may do: read and write (every statement of the
// clients), or only read (the providers' metadata lookups).
enum class TTransactionAccess { ReadWrite, ReadOnly };

class TTransaction {
 public:
  TTransaction() = default;
  ~TTransaction();  // rolls back a transaction still active
  TTransaction(const TTransaction&) = delete;
  TTransaction& operator=(const TTransaction&) = delete;

  // Starts a transaction with the settings' isolation and lock waiting (and
  // lock time-out). The attachment must outlive the transaction.
  void Start(TAttachment& attachment, const TConnectionSettings& settings,
             TTransactionAccess access = TTransactionAccess::ReadWrite);
  // Commits; with retaining, the transaction's context stays open. A
  // failure raises and leaves the transaction active.
  void Commit(bool retaining);
  // Rolls back. When the engine refuses (and the attachment is not gone),
  // the transaction is handed to its attachment, which rolls it back before
  // it detaches: it is kept until it has really ended.
  void Rollback() noexcept;
  bool Active() const noexcept { return FTransaction != nullptr; }
  // Runs text (bytes as they go to the engine) once in this transaction
  // without keeping it prepared: one trip to the engine instead of a
  // prepare and an execution. For statements that change rows (INSERT,
  // UPDATE, DELETE, MERGE); any output values are discarded. Raises
  // EDatabaseError; the transaction stays active either way.
  void ExecuteOnce(const std::string& text, int dialect);
  Firebird::ITransaction* Get() noexcept { return FTransaction; }
  // A handle for the older calls (made on first use).
  isc_tr_handle* Handle();

 private:
  Firebird::ITransaction* FTransaction = nullptr;
  isc_tr_handle FHandle = 0;
  TAttachment* FAttachment = nullptr;
};

// An XSQLDA with a data buffer and a null indicator per column.
class TDescriptor {
 public:
  explicit TDescriptor(short columns = 1);
  XSQLDA* Get() noexcept { return reinterpret_cast<XSQLDA*>(FArea.get()); }
  short Columns() const noexcept { return reinterpret_cast<const XSQLDA*>(FArea.get())->sqld; }
  // Grows the descriptor to hold `columns` entries (described again after).
  void Reserve(short columns);
  // Points every column at storage of its described size.
  void BindBuffers();

 private:
  std::unique_ptr<char[]> FArea;
  std::vector<std::unique_ptr<char[]>> FBuffers;
  std::vector<short> FIndicators;
};

// Statement types the engine reports (isc_info_sql_stmt_*).
inline constexpr int kStmtSelect = isc_info_sql_stmt_select;
inline constexpr int kStmtSelectForUpdate = isc_info_sql_stmt_select_for_upd;
inline constexpr int kStmtExecProcedure = isc_info_sql_stmt_exec_procedure;

class TStatement {
 public:
  TStatement() = default;
  ~TStatement();
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  // Prepares text (bytes as they go to the engine) and describes its
  // output columns.
  void Prepare(TAttachment& attachment, TTransaction& transaction, const std::string& text, int dialect);
  int Type() const noexcept { return FType; }
  bool HasOutput() const noexcept { return !FColumns.empty(); }
  // Runs the prepared statement (no input parameters). A statement with
  // output that is not a cursor (EXECUTE PROCEDURE, ... RETURNING) fills its
  // single row here.
  void Execute(TTransaction& transaction);
  // The next row of an open cursor; false at its end.
  bool Fetch();
  void CloseCursor() noexcept;
  void Drop() noexcept;

  // The output columns, described in the attachment's text code page.
  std::vector<TSQLField> Fields() const;
  // The current row, blobs read whole (up to maxBlobBytes when >= 0). The
  // values of row are overwritten in place, so their storage is reused row
  // after row.
  void ReadRow(TAttachment& attachment, TTransaction& transaction, std::int64_t maxBlobBytes,
               std::vector<TSQLValue>& row);

 private:
  // Where a column's value and null flag are in the message.
  struct TColumn {
    unsigned Type = 0;  // SQL_* without the nullable bit
    unsigned Length = 0;
    unsigned Offset = 0;
    unsigned NullOffset = 0;
    int SubType = 0;
    int Scale = 0;
    unsigned CharSet = 0;
    bool Nullable = false;
    std::string Name, FieldName, RelationName;
  };

  TCallStatus FStatus;
  Firebird::IStatement* FStatement = nullptr;
  Firebird::IResultSet* FCursor = nullptr;
  Firebird::IMessageMetadata* FOutput = nullptr;
  int FType = 0;
  std::uint32_t FTextCodePage = 0;  // the attachment's, from Prepare
  std::vector<TColumn> FColumns;
  std::vector<unsigned char> FMessage;  // the current row as the engine wrote it
};

}  // namespace ss::appserver::fb
