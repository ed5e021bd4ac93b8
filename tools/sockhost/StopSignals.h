// TStopSignals: turns SIGTERM and SIGINT into a quit message on the main
// thread's queue, so the main thread can wait on its queue alone.
//
// Construct it on the main thread before any other thread starts (it blocks
// the two signals for the process; threads made later inherit the mask).
// Watch starts a thread that waits for either signal and posts WM_QUIT to the
// given queue; the destructor ends that thread (waking it with a signal of
// its own when none came) and joins it.
#pragma once

#include <signal.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/com/MessageQueue.h"

namespace ss::sockhost {

class TStopSignals {
 public:
  TStopSignals();
  ~TStopSignals();
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

  void Watch(std::shared_ptr<com::TMessageQueue> mainQueue);
  // The signal that came (0 while none).
  int Received() const noexcept { return FReceived.load(); }

 private:
  sigset_t FSignals;
  std::thread FWatcher;
  std::atomic<int> FReceived{0};
  std::atomic<bool> FEnding{false};
};

}  // namespace ss::sockhost
