// TCallTask: one call carried to another thread's queue while the calling
// thread waits for it. While it waits, the calling thread runs the task
// messages of its own queue (calls into its apartment, synchronised calls,
// releases), so the callee may call back into the caller's thread to any
// depth. Other messages and timers wait for the thread's own loop.
//
// The caller makes the task on its own thread, posts it (TApartment::Post or
// TMessageQueue::PostTask) and calls WaitServing. Execute runs on the target
// thread; the caller reads the results after WaitServing returned true.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "platform/comrt/MessageQueue.h"

namespace ss::com {

class TCallTask : public TMessageTask {
 public:
  TCallTask();

  void Run() noexcept final;
  void Abandon() noexcept final;

  // Caller's thread: waits until the call ran (true) or was abandoned
  // because its target went away (false).
  bool WaitServing();

 protected:
  // On the target thread. Results go into the derived object's fields.
  virtual void Execute() noexcept = 0;

 private:
  enum : int { kPending, kDone, kAbandoned };
  void Finish(int state) noexcept;

  std::shared_ptr<TMessageQueue> FCaller;
  std::atomic<int> FState{kPending};
};

// A call of any function; an exception it raises is kept for the caller.
class TFunctionCall final : public TCallTask {
 public:
  explicit TFunctionCall(std::function<void()> work) : FWork(std::move(work)) {}
  // Caller's thread, after WaitServing returned true: re-raises what the
  // function raised. The exception is taken out of the call, so that from
  // here on only the caller's thread refers to it.
  void RethrowIfFailed() {
    if (!FError) return;
    std::exception_ptr error = std::exchange(FError, nullptr);
    std::rethrow_exception(std::move(error));
  }

 protected:
  void Execute() noexcept override;

 private:
  std::function<void()> FWork;
  std::exception_ptr FError;
};

}  // namespace ss::com
