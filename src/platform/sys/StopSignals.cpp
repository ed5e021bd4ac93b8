/*
 * Turns SIGTERM and SIGINT into a callback on a watcher thread. The constructor blocks both
 * signals, Watch waits for them with sigwait, and the destructor wakes and joins the watcher.
 */
#include "platform/sys/StopSignals.h"

#include <pthread.h>

namespace ss::sys {

TStopSignals::TStopSignals() {
  sigemptyset(&FSignals);
  sigaddset(&FSignals, SIGTERM);
  sigaddset(&FSignals, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &FSignals, nullptr);
}

TStopSignals::~TStopSignals() {
  if (!FWatcher.joinable()) return;
  FEnding = true;
  // With no signal received, a SIGTERM sent to the watcher ends its sigwait, and FEnding makes it
  // return without calling onStop.
  if (FReceived.load() == 0) ::pthread_kill(FWatcher.native_handle(), SIGTERM);
  FWatcher.join();
}

void TStopSignals::Watch(std::function<void(int signal)> onStop) {
  FWatcher = std::thread([this, onStop = std::move(onStop)] {
    int signal = 0;
    while (::sigwait(&FSignals, &signal) != 0) {
    }
    if (FEnding.load()) return;
    FReceived = signal;
    onStop(signal);
  });
}

}  // namespace ss::sys
