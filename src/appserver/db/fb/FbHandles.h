// Small owners of the client library's handles: an attachment, a
// transaction, a prepared statement with its column descriptor. Internal to
// the database layer (they include the client library's header). Each owner
// belongs to the thread of the connection that made it (TAttachment::Cancel
// alone may be called from any thread); destructors give their handle back
// and never throw.
#pragma once

#include <ibase.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "appserver/db/ConnectionParams.h"
#include "appserver/db/fb/FbStatus.h"
#include "appserver/db/SQLValue.h"

namespace ss::appserver::fb {

// True for a database the embedded engine serves: an absolute or relative
// file path, not "host:path", "host/port:path" or a "protocol://" string.
bool IsLocalPath(std::string_view database);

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
  // detaches. A failure raises and keeps the handles, unless it says the
  // attachment is gone already (then they are dropped all the same).
  void Detach();
  // Gives the handles up without asking the engine (the attachment is gone
  // already).
  void Abandon() noexcept;
  bool Attached() const noexcept { return FHandle != 0; }
  isc_db_handle* Handle() noexcept { return &FHandle; }
  // The engine's number for this attachment (MON$ATTACHMENT_ID).
  std::int64_t Id();

  // Asks the engine to end the statement this attachment runs now (a wait
  // for a locked row ends with "operation was cancelled"); nothing happens
  // when it runs none or is not attached. Any thread.
  void Cancel() noexcept;

  // ---- for TTransaction ----
  // Takes over a transaction the engine would not roll back; Detach tries
  // again before it lets the attachment go.
  void KeepUnfinished(isc_tr_handle handle);

 private:
  void Publish(isc_db_handle handle) noexcept;

  isc_db_handle FHandle = 0;
  std::vector<isc_tr_handle> FUnfinished;  // transactions whose rollback failed
  std::mutex FCancelLock;
  isc_db_handle FCancelHandle = 0;  // guarded by FCancelLock: FHandle, for Cancel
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
  // it detaches: the handle is kept until the transaction has really ended.
  void Rollback() noexcept;
  bool Active() const noexcept { return FHandle != 0; }
  isc_tr_handle* Handle() noexcept { return &FHandle; }

 private:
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

  // Allocates and prepares text (bytes as they go to the engine) and
  // describes its output columns.
  void Prepare(TAttachment& attachment, TTransaction& transaction, const std::string& text, int dialect);
  int Type() const noexcept { return FType; }
  bool HasOutput() { return FOutput.Columns() > 0; }
  // Runs the prepared statement (no input parameters). A statement with
  // output that is not a cursor (EXECUTE PROCEDURE, ... RETURNING) fills its
  // single row here.
  void Execute(TTransaction& transaction);
  // The next row of an open cursor; false at its end.
  bool Fetch();
  void CloseCursor() noexcept;
  void Drop() noexcept;

  std::vector<TSQLField> Fields();
  // The current row, blobs read whole (up to maxBlobBytes when >= 0).
  void ReadRow(TAttachment& attachment, TTransaction& transaction, std::int64_t maxBlobBytes,
               std::vector<TSQLValue>& row);

 private:
  isc_stmt_handle FHandle = 0;
  int FType = 0;
  bool FCursorOpen = false;
  TDescriptor FOutput;
};

}  // namespace ss::appserver::fb
