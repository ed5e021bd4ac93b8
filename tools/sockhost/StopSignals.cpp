/*
 * The constructor blocks SIGTERM and SIGINT so that Watch's thread can take them with sigwait and
 * post a quit to the queue. The destructor sets FEnding first, so its own wake-up signal posts
 * nothing.
 */
#include "StopSignals.h"

#include <pthread.h>

namespace ss::sockhost {

TStopSignals::TStopSignals() {
  sigemptyset(&FSignals);
  sigaddset(&FSignals, SIGTERM);
  sigaddset(&FSignals, SIGINT);
  ::pthread_sigmask(SIG_BLOCK, &FSignals, nullptr);
}

TStopSignals::~TStopSignals() {
  if (!FWatcher.joinable()) return;
  FEnding = true;
  if (FReceived.load() == 0) ::pthread_kill(FWatcher.native_handle(), SIGTERM);
  FWatcher.join();
}

void TStopSignals::Watch(std::shared_ptr<com::TMessageQueue> mainQueue) {
  FWatcher = std::thread([this, queue = std::move(mainQueue)] {
    int signal = 0;
    // sigwait is retried until it returns a signal.
    while (::sigwait(&FSignals, &signal) != 0) {
    }
    if (FEnding.load()) return;
    FReceived = signal;
    queue->PostQuit(0);
  });
}

}  // namespace ss::sockhost
