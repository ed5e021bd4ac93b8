// TMainThreadCalls: how the control channel's threads reach what belongs to
// the main thread (the port list, the connection rows, the backup clock,
// backups and restores, which the console runs there too): the work is
// posted to the main thread's queue as a task, the same road the
// connection threads' synchronised calls take, and the caller waits for it,
// bounded.
//
// Lifetime: the work may run after its caller gave up waiting (a main
// thread busy past the limit), so it must own what it uses besides the
// main thread's objects; it never runs once Stop has been called. The
// program calls Stop on the main thread before it closes the channel and
// takes the console down, so no work of the channel's runs into a console
// being destroyed, and callers still waiting are released at once.
//
// One call at a time: the main thread serves queued tasks also inside its
// own waits (a port's close waits for its connection threads while it
// serves their synchronised calls), so a second control call could
// otherwise run in the middle of the first one's port change. A caller
// waits for the call before it (until that one's work has run, also when
// its own caller gave up) within its own limit.
//
// Threads: Run from any thread but the main one; Stop on the main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/comrt/MessageQueue.h"

namespace ss::control {

// How long a request may wait for the main thread, and for a backup or
// restore it runs.
inline constexpr std::chrono::seconds kMainThreadLimit{30};
inline constexpr std::chrono::hours kBackupRunLimit{24};
// How often a waiting caller's tick runs (progress for the peer).
inline constexpr std::chrono::milliseconds kWaitTick{200};

class TMainThreadCalls {
 public:
  explicit TMainThreadCalls(std::shared_ptr<com::TMessageQueue> mainQueue);

  // Runs work on the main thread and waits at most limit, calling tick
  // every kWaitTick meanwhile (on the caller's thread). Raises EError "the
  // server is shutting down" after Stop or when the queue has closed, "the
  // server did not answer within %d seconds" at the limit (also while
  // another call holds the main thread that long), and EError with the text
  // of what work raised.
  void Run(std::function<void()> work, std::chrono::milliseconds limit = kMainThreadLimit,
           const std::function<void()>& tick = {});
  // No work runs from now on; waiting callers are released.
  void Stop();

  struct TShared;

 private:
  std::shared_ptr<com::TMessageQueue> FMainQueue;
  std::shared_ptr<TShared> FShared;
};

}  // namespace ss::control
