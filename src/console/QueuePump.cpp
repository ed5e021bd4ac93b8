/*
 * Hooks the message queue into Qt. A socket notifier on the queue's wake descriptor calls Serve
 * whenever the descriptor is readable. Serve drains the pending messages through the handler, and
 * a quit answer from the queue calls the quit handler.
 */
#include "console/QueuePump.h"

#include <exception>

namespace ss::console {

TQueuePump::TQueuePump(std::shared_ptr<com::TMessageQueue> queue, sys::IOperatorNotice& errors,
                       TMessageHandler onMessage, std::function<void()> onQuit, QObject* parent)
    : QObject(parent),
      FQueue(std::move(queue)),
      FErrors(errors),
      FOnMessage(std::move(onMessage)),
      FOnQuit(std::move(onQuit)) {
  FNotifier = new QSocketNotifier(FQueue->WakeDescriptor(), QSocketNotifier::Read, this);
  connect(FNotifier, &QSocketNotifier::activated, this, &TQueuePump::Serve);
}

void TQueuePump::Serve() {
  bool quit = false;
  try {
    quit = !FQueue->ServePending(FOnMessage);
  } catch (const std::exception& e) {
    // What is still pending keeps the descriptor readable: served next time.
    FErrors.ReportError(e.what());
  }
  // Outside the try: a serving error leaves quit false, so an error never ends the program through
  // the quit handler.
  if (quit && FOnQuit) FOnQuit();
}

}  // namespace ss::console
