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
// Threads: SetRestoreInProgress on the thread that runs the restore (the
// main thread); the rest on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "appserver/db/DatabaseError.h"

namespace ss::appserver {

extern std::atomic<std::int32_t> RestoreInProgress;

// The refusal of an attach while a restore runs.
class ERestoreInProgress : public EDatabaseError {
 public:
  ERestoreInProgress();
};

// Raises (true) or drops (false) RestoreInProgress; raising waits for the
// attaches that have begun (each as long as the engine takes to attach).
void SetRestoreInProgress(bool restoring);

// Runs attach, unless RestoreInProgress is 1: then raises
// ERestoreInProgress without running it. The flag does not rise while
// attach runs.
void AttachUnlessRestoring(const std::function<void()>& attach);

}  // namespace ss::appserver
