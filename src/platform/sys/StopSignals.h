// TStopSignals: turns SIGTERM and SIGINT into a call on a thread of its own,
// so the program can end in order instead of being cut off.
//
// Construct it on the main thread before any other thread starts: it blocks
// the two signals for the process, and threads made later inherit the mask.
// Watch starts the waiting thread; when a signal comes it calls onStop once
// (on that thread: onStop must only hand the work over, e.g. post it to the
// main thread). The destructor ends the thread (waking it with a signal of
// its own when none came) and joins it.
#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

namespace ss::sys {

class TStopSignals {
 public:
  TStopSignals();
  ~TStopSignals();
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

  // onStop gets the signal that came. Call once.
  void Watch(std::function<void(int signal)> onStop);
  // The signal that came (0 while none).
  int Received() const noexcept { return FReceived.load(); }

 private:
  sigset_t FSignals;
  std::thread FWatcher;
  std::atomic<int> FReceived{0};
  std::atomic<bool> FEnding{false};
};

}  // namespace ss::sys
