// TSQLConnection: one attachment to a database over the client library, set
// up by its parameter list (TConnectionParams) and opened and closed on
// demand. Queries (TSQLQuery) made on it register themselves; closing the
// connection closes every open query first.
//
// Each statement runs in a transaction of its own with the connection's
// isolation and lock-wait settings: a statement's work is committed when it
// completes, and a result set keeps its transaction only while rows remain
// to be read (TSQLQuery says more). A failure that means the attachment is
// gone (lost link, database shut down, attachment cancelled) leaves the
// connection closed, so the next open attaches again.
//
// Transactions started ahead: on a read-committed connection, the
// statements that change rows (TSQLQuery's ExecSQL of INSERT, UPDATE,
// DELETE, MERGE) and the plain SELECTs that run read-only take a transaction
// the connection started before they came, when it holds one; WarmUp starts
// them between calls, Cool and Close roll back those left unused
// (WarmTransactions.h).
//
// A connection that follows the restore flag (the application-server
// objects' connections) does not attach while a restore runs: Open raises
// ERestoreInProgress (RestoreFlag.h).
//
// Threads: a connection and its queries belong to the thread that uses them
// (an application-server object's own thread); none of it is locked, except
// that Cancel may be called from any thread. Different connections may be
// used on different threads at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "appserver/db/WarmTransactions.h"
#include "appserver/db/values/ConnectionParams.h"

namespace ss::appserver {

namespace fb {
class TAttachment;
class TTransaction;
enum class TTransactionAccess;
}  // namespace fb
class TSQLQuery;

class TSQLConnection {
 public:
  explicit TSQLConnection(std::string connectionName = "FBLocal");
  ~TSQLConnection();  // closes; errors are dropped
  TSQLConnection(const TSQLConnection&) = delete;
  TSQLConnection& operator=(const TSQLConnection&) = delete;

  const std::string& ConnectionName() const noexcept { return FConnectionName; }
  // The parameter list; read again at every Open.
  TConnectionParams& Params() noexcept { return FParams; }
  const TConnectionParams& Params() const noexcept { return FParams; }

  bool Connected() const noexcept;
  // Attaches; does nothing when open. Raises EDatabaseError (and
  // ERestoreInProgress, when the connection follows the restore flag).
  void Open();
  // Closes every open query, rolls back the transactions started ahead,
  // then detaches; does nothing when closed. Raises EDatabaseError when the
  // engine refuses to detach.
  void Close();

  // Whether Open refuses while RestoreInProgress is 1 (off by default).
  void SetFollowsRestoreFlag(bool follows) noexcept { FFollowsRestoreFlag = follows; }
  bool FollowsRestoreFlag() const noexcept { return FFollowsRestoreFlag; }

  // Ends the statement the connection runs now on the thread that owns it:
  // a wait for a locked row, a long query. That statement fails with the
  // engine's "operation was cancelled" and the connection stays usable.
  // Nothing happens when no statement runs. Any thread, at any time while
  // the connection exists.
  void Cancel() noexcept;

  // The settings the open connection was made with.
  const TConnectionSettings& ActiveSettings() const noexcept { return FSettings; }
  // The engine's number for the current attachment (for operators and
  // tests). Raises when closed.
  std::int64_t AttachmentId();

  // ---- transactions started ahead ----
  // True when WarmUp would start a transaction: the owner calls it once
  // the call under way has answered, so that the start costs the caller
  // nothing.
  bool WarmUpWanted() const noexcept { return Connected() && FWarm.Wanted(); }
  // Starts the kinds of transaction the connection's statements took
  // lately, when open and read-committed. A failure starts nothing (the next
  // statement starts its own and meets it).
  void WarmUp() noexcept;
  // Rolls back those unused since the previous Cool; the owner calls it at
  // a short interval, so that an idle connection holds none for long.
  void Cool() noexcept { FWarm.Cool(); }
  // How many are held now.
  int WarmTransactionsHeld() const noexcept { return FWarm.Held(); }
  // Whether a SELECT that has read all its rows leaves its read-only
  // transaction for the next WarmUp to commit (off by default: for an owner
  // that calls WarmUp after every call).
  void SetEndsReadOnlyLater(bool later) noexcept { FWarm.SetEndsReadOnlyLater(later); }

  // ---- for TSQLQuery ----
  // The transaction started ahead of that kind, or nullptr: the caller
  // starts its own.
  std::unique_ptr<fb::TTransaction> TakeWarmTransaction(fb::TTransactionAccess access);
  // Ends a read-only transaction whose statement is dropped: later when the
  // owner allows it, else at once (a failing commit raises and leaves
  // transaction active).
  void EndReadOnly(std::unique_ptr<fb::TTransaction>& transaction);
  fb::TAttachment& Attachment() noexcept { return *FAttachment; }
  void AddQuery(TSQLQuery* query);
  void RemoveQuery(TSQLQuery* query) noexcept;
  // Drops the attachment after a failure that says it is gone: every query
  // is closed without asking the engine.
  void ConnectionLost() noexcept;

 private:
  std::string FConnectionName;
  TConnectionParams FParams;
  TConnectionSettings FSettings;
  bool FFollowsRestoreFlag = false;
  std::unique_ptr<fb::TAttachment> FAttachment;
  TWarmTransactions FWarm;  // of FAttachment: declared after it, so it goes first
  std::vector<TSQLQuery*> FQueries;  // registered queries, not owned
};

}  // namespace ss::appserver
