/*
 * Lets other threads run code on one bound main thread. BindMainThread records the calling
 * thread's queue. Synchronize posts a call there as a tagged task and waits while serving the
 * caller's own queue. UnbindMainThread drops the binding and abandons the calls still pending.
 * WaitForEventServing and JoinServing wait for an event while running task messages that are
 * posted to the waiting thread.
 */
#include "platform/comrt/Synchronize.h"

#include <chrono>
#include <mutex>

#include "platform/comrt/CallTask.h"
#include "platform/base/Errors.h"

namespace ss::com {
namespace {

// The process's main thread: which queue serves synchronised calls.
struct TMainThreadState {
  std::mutex Lock;
  std::shared_ptr<TMessageQueue> Queue;  // guarded by Lock
};

TMainThreadState& MainThread() {
  static TMainThreadState state;
  return state;
}

}  // namespace

void BindMainThread() {
  auto queue = TMessageQueue::Current();
  TMainThreadState& main = MainThread();
  std::lock_guard lock(main.Lock);
  // A closed queue means its thread has ended, so another thread may take over; binding the same
  // thread again is allowed.
  if (main.Queue && main.Queue != queue && !main.Queue->IsClosed()) {
    throw EError("Another thread is the main thread already");
  }
  main.Queue = std::move(queue);
}

void UnbindMainThread() {
  TMainThreadState& main = MainThread();
  std::shared_ptr<TMessageQueue> queue;
  {
    std::lock_guard lock(main.Lock);
    queue = std::move(main.Queue);
    main.Queue = nullptr;
  }
  // Done outside the lock; every synchronised call carries the tag &main, so only those tasks are
  // withdrawn.
  if (queue) queue->AbandonTasks(&main);
}

bool IsMainThread() {
  TMainThreadState& main = MainThread();
  std::lock_guard lock(main.Lock);
  return main.Queue && main.Queue->IsOwnerThread();
}

void Synchronize(const std::function<void()>& method) {
  TMainThreadState& main = MainThread();
  auto call = std::make_shared<TFunctionCall>(method);
  call->Tag = &main;
  {
    std::lock_guard lock(main.Lock);
    if (!main.Queue) throw EError("No main thread serves synchronised calls");
    if (main.Queue->IsOwnerThread()) {
      // Already there: run it in place (outside the lock).
      call.reset();
    } else if (!main.Queue->PostTask(call)) {
      throw EError("The main thread ended before it ran a synchronised call");
    }
  }
  if (!call) {
    method();
    return;
  }
  if (!call->WaitServing()) throw EError("The main thread stopped before it ran a synchronised call");
  call->RethrowIfFailed();
}

bool WaitForEventServing(const TEvent& event, DWORD timeoutMs) {
  auto queue = TMessageQueue::Current();
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (event.IsSet()) return true;
    // A task ran and may have set the event, so the event is checked again before any wait.
    if (queue->RunNextTask()) continue;
    DWORD waitMs = INFINITE;
    if (timeoutMs != INFINITE) {
      // Rounded up so that a wait never ends just short of the deadline; for example, 0.4 ms left
      // gives a 1 ms wait, not 0.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return event.IsSet();
      waitMs = static_cast<DWORD>(left);
    }
    queue->WaitForTaskOrFd(event.Fd(), waitMs);
  }
}

void JoinServing(std::thread& thread, const TEvent& ended) {
  WaitForEventServing(ended, INFINITE);
  if (thread.joinable()) thread.join();
}

}  // namespace ss::com

