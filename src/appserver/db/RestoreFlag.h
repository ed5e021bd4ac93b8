// RestoreInProgress: the process-wide flag, 0 or 1, that the backup runner
// raises while it restores the site database. Every application-server
// object's connection watch reads it: at 1 it closes its connection, at 0 it
// opens it again. One aligned 32-bit value, so readers need no lock (a
// reader may see a change one tick late).
//
// The gate: a connection that follows the flag (the objects' connections)
// attaches only through AttachUnlessRestoring, which refuses while the flag
// is 1. SetRestoreInProgress raises the flag only once the attaches that
// have begun have ended, so from its return until the flag drops no such
// connection attaches: a restore that waits for the open connections to
// close is not disturbed by new ones.
//
// Watchers: what holds the database open besides the objects (the process's
// own hold, SiteDatabaseHold.h) is told when the flag changes, on the
// thread that changes it: when it rises, after the attaches under way have
// ended, and before SetRestoreInProgress returns, so a watcher has let go
// before the restore touches the database.
//
// Threads: SetRestoreInProgress on the thread that runs the restore (the
// main thread); the rest on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "appserver/db/values/DatabaseError.h"

namespace ss::appserver {

extern std::atomic<std::int32_t> RestoreInProgress;

// The refusal of an attach while a restore runs.
class ERestoreInProgress : public EDatabaseError {
 public:
  ERestoreInProgress();
};

// Told of the flag's changes; see above.
class IRestoreFlagWatcher {
 public:
  virtual ~IRestoreFlagWatcher() = default;
  // The flag has risen: let go of the database before returning. Must not
  // raise.
  virtual void RestoreStarting() = 0;
  // The flag has dropped. Must not raise, nor wait for an attach.
  virtual void RestoreEnded() = 0;
};

// Raises (true) or drops (false) RestoreInProgress; raising waits for the
// attaches that have begun (each as long as the engine takes to attach),
// then for every watcher to let go.
void SetRestoreInProgress(bool restoring);

// Adds a watcher (not owned), told of every change from now on.
void AddRestoreFlagWatcher(IRestoreFlagWatcher* watcher);
// Removes it; waits while it is being told of a change, so the watcher may
// go once this returns. Not from inside a watcher's call.
void RemoveRestoreFlagWatcher(IRestoreFlagWatcher* watcher);

// Runs attach, unless RestoreInProgress is 1: then raises
// ERestoreInProgress without running it. The flag does not rise while
// attach runs.
void AttachUnlessRestoring(const std::function<void()>& attach);

}  // namespace ss::appserver
