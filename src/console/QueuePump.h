// TQueuePump: serves the main thread's message queue from the Qt event loop,
// so the connection threads' synchronised calls, calls marshalled into the
// main apartment and the queue's timers run while Qt waits for input, also
// inside modal windows and message boxes.
//
// Messages that are not tasks or timers (a service's WM_CONSOLE_START, a
// registered message) go to the handler given; WM_QUIT (the last object of
// a process started by COM, a service's stop) goes to the quit handler. An
// error raised by a handler or a timer goes to the application's error
// report (the notice), and the pump goes on.
//
// Made and used on the main thread, after the thread's queue exists; it
// must not outlive the queue's thread.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

#include "platform/comrt/MessageQueue.h"
#include "platform/sys/OperatorNotice.h"

namespace ss::console {

class TQueuePump final : public QObject {
 public:
  using TMessageHandler = std::function<void(const com::MSG&)>;

  TQueuePump(std::shared_ptr<com::TMessageQueue> queue, sys::IOperatorNotice& errors, TMessageHandler onMessage,
             std::function<void()> onQuit, QObject* parent = nullptr);

  // Serves what is pending now (also called by the notifier).
  void Serve();

 private:
  std::shared_ptr<com::TMessageQueue> FQueue;
  sys::IOperatorNotice& FErrors;
  TMessageHandler FOnMessage;
  std::function<void()> FOnQuit;
  QSocketNotifier* FNotifier;
};

}  // namespace ss::console
