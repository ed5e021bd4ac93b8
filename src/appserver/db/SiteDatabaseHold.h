// TSiteDatabaseHold: one attachment of the process's own to the site
// database, held while the server serves, so that the engine keeps the
// database open between sessions. Without it the release of the last object
// closes the database file, and the next object's attach opens it again,
// which costs several times an attach to an open database: a short session
// after a quiet moment would cost more than one while another object lives.
//
// The attachment runs no statement and starts no transaction; it holds no
// lock and keeps no record version alive. It follows the restore flag
// (RestoreFlag.h): when a restore raises RestoreInProgress, the hold lets
// go before SetRestoreInProgress returns, so the restore finds the database
// as free as the objects leave it; once the flag drops, the hold attaches
// again (to the restored database).
//
// A thread of its own attaches: at once when the hold is made, after a
// restore, and, while it is not attached (the database could not be opened,
// the attachment was ended from outside, say by an operator through the
// monitoring tables), again after an interval, which doubles with every
// failure in a row up to kMaxRetryFactor intervals (repeated refused logins
// are not sent to a database server every 2 seconds). While attached it asks
// the engine at every interval whether the attachment is still there. Not being
// able to hold the database is no failure of the server: every object
// attaches, and reports, for itself. LastError keeps the hold's own last
// failure for operators and tests. The attachment is named
// kSiteDatabaseHoldName in the engine's monitoring tables.
//
// Ownership and threads: made and destroyed by its owner (the COM server
// part, on the main thread); the destructor lets go and joins the thread.
// The connection is used by the hold's thread and, to let go for a restore,
// by the thread that raises the flag: always under FLock. The other methods
// may be called on any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "appserver/db/values/ConnectionParams.h"
#include "appserver/db/RestoreFlag.h"
#include "appserver/db/SQLConnection.h"

namespace ss::appserver {

// The process name the hold's attachment shows in the engine's monitoring
// tables (MON$ATTACHMENTS.MON$REMOTE_PROCESS), so that operators (and tests)
// can tell it from the objects' attachments.
inline constexpr const char* kSiteDatabaseHoldName = "socketserver: site database hold";

class TSiteDatabaseHold final : private IRestoreFlagWatcher {
 public:
  // The longest wait between two failed attaches, in intervals.
  static constexpr int kMaxRetryFactor = 32;

  // params: read at every attach (the database settings may change between
  // attaches); may raise, which counts as a failed attach. interval: how
  // often the attachment is checked, or tried again while missing.
  TSiteDatabaseHold(std::function<TConnectionParams()> params, std::chrono::milliseconds interval);
  // Lets go of the attachment and ends the thread.
  ~TSiteDatabaseHold() override;
  TSiteDatabaseHold(const TSiteDatabaseHold&) = delete;
  TSiteDatabaseHold& operator=(const TSiteDatabaseHold&) = delete;

  // Whether the attachment is held now. Waits while an attach is under way.
  bool Holding() const;
  // The engine's number for the held attachment (MON$ATTACHMENT_ID), -1
  // while none is held. Waits while an attach is under way.
  std::int64_t AttachmentId() const;
  // The message of the last failed attach or check; empty once held again.
  std::string LastError() const;

 private:
  void RestoreStarting() override;
  void RestoreEnded() override;

  void Run();
  // Attaches unless attached or a restore runs; FLock held.
  void TryHold();
  // Drops an attachment the engine no longer knows; FLock held.
  void CheckHeld();
  // Detaches (or drops) the attachment; FLock held. Never raises.
  void LetGo() noexcept;

  const std::function<TConnectionParams()> FParams;
  const std::chrono::milliseconds FInterval;

  mutable std::mutex FLock;       // guards everything below but FThread
  std::condition_variable FWake;  // the thread waits here between rounds
  bool FStopping = false;
  bool FWakeUp = false;           // a round is due before the interval ends
  TSQLConnection FConnection;
  std::int64_t FAttachmentId = -1;
  std::string FLastError;
  int FRetryFactor = 1;  // intervals until the next round; doubles per failed attach

  std::thread FThread;  // started last, joined by the destructor
};

}  // namespace ss::appserver
