// Synchronised calls to the main thread, and waits of the main thread that
// keep serving them.
//
// The main thread is the thread that called BindMainThread (start-up does it;
// tests bind their own). Synchronize, from any thread, runs a function there
// while the caller waits, serving its own queue's tasks; an exception raised
// there is raised again in the caller. The main thread serves these calls
// from its queue (GetMessage/DispatchMessage, the console's event loop via
// ServePending) and from every wait below, so it may wait for threads that
// make synchronised calls before they end without a deadlock.
#pragma once

#include <functional>
#include <thread>

#include "platform/comrt/Event.h"
#include "platform/comrt/MessageQueue.h"

namespace ss::com {

// Makes the calling thread the main thread. Raises EError when another live
// thread is bound already.
void BindMainThread();
// Undoes the binding (on the main thread); pending synchronised calls fail.
void UnbindMainThread();
bool IsMainThread();

// RAII form of the two above.
class TMainThreadBinding {
 public:
  TMainThreadBinding() { BindMainThread(); }
  ~TMainThreadBinding() { UnbindMainThread(); }
  TMainThreadBinding(const TMainThreadBinding&) = delete;
  TMainThreadBinding& operator=(const TMainThreadBinding&) = delete;
};

// Runs method on the main thread and waits for it (directly when called on
// the main thread). Raises EError when no main thread is bound or it went
// away before running the call; re-raises what method raised.
void Synchronize(const std::function<void()>& method);

// Waits until event is set or timeoutMs passes, running the calling thread's
// task messages (synchronised calls, marshalled calls) meanwhile. True when
// the event was set.
bool WaitForEventServing(const TEvent& event, DWORD timeoutMs);
// Waits for a thread that sets `ended` as its last act, serving as above,
// then joins it.
void JoinServing(std::thread& thread, const TEvent& ended);

}  // namespace ss::com
