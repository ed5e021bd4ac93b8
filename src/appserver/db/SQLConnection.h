// TSQLConnection: one attachment to a database over the client library, set
// up by its parameter list (TConnectionParams) and opened and closed on
// demand. Queries (TSQLQuery) made on it register themselves; closing the
// connection closes every open query first.
//
// Each statement runs in a transaction of its own with the connection's
// isolation and lock-wait settings: a statement's work is committed when it
// completes, and an open result set keeps its transaction until its query
// closes. A failure that means the attachment is gone (lost link, database
// shut down, attachment cancelled) leaves the connection closed, so the next
// open attaches again.
//
// Threads: a connection and its queries belong to the thread that uses them
// (an application-server object's own thread); none of it is locked. Different
// connections may be used on different threads at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "appserver/db/ConnectionParams.h"

namespace ss::appserver {

namespace fb {
class TAttachment;
}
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
  // Attaches; does nothing when open. Raises EDatabaseError.
  void Open();
  // Closes every open query, then detaches; does nothing when closed.
  // Raises EDatabaseError when the engine refuses to detach.
  void Close();

  // The settings the open connection was made with.
  const TConnectionSettings& ActiveSettings() const noexcept { return FSettings; }
  // The engine's number for the current attachment (for operators and
  // tests). Raises when closed.
  std::int64_t AttachmentId();

  // ---- for TSQLQuery ----
  fb::TAttachment& Attachment() noexcept { return *FAttachment; }
  void AddQuery(TSQLQuery* query);
  void RemoveQuery(TSQLQuery* query) noexcept;
  // Drops the attachment after a failure that says it is gone: every query
  // is closed without asking the engine.
  void ConnectionLost() noexcept;

  // Any thread, while the connection object lives: the statement running
  // now (one waiting for a lock, say) fails with the engine's cancel
  // message. Nothing happens while closed or idle.
  void Cancel() noexcept;

 private:
  std::string FConnectionName;
  TConnectionParams FParams;
  TConnectionSettings FSettings;
  std::unique_ptr<fb::TAttachment> FAttachment;
  std::vector<TSQLQuery*> FQueries;  // registered queries, not owned
};

}  // namespace ss::appserver
