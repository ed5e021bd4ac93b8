/*
 * Hands work to the main thread's queue and waits for it with a deadline. Run first waits until no
 * earlier call is Busy, marks Busy, posts a TControlTask, and then waits on Changed until that
 * task ends, Stop is called or the deadline passes. The task clears Busy when it finishes, is
 * abandoned, or finds Stop already called. Both sides hold TShared through shared pointers, so a
 * task that runs after its caller gave up still has its lock and flags.
 */
#include "control/MainThreadCalls.h"

#include <exception>
#include <string>

#include "platform/base/Errors.h"

namespace ss::control {

// Changed is notified whenever Stopped or Busy changes or a task ends.
struct TMainThreadCalls::TShared {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Stopped = false;  // guarded by Lock
  bool Busy = false;     // guarded by Lock: a call's work is queued or running
};

namespace {

class TControlTask final : public com::TMessageTask {
 public:
  TControlTask(std::shared_ptr<TMainThreadCalls::TShared> shared, std::function<void()> work)
      : FShared(std::move(shared)), FWork(std::move(work)) {}

  void Run() noexcept override {
    {
      // Stop runs on this (the main) thread too: once it has, nothing runs.
      const std::lock_guard<std::mutex> lock(FShared->Lock);
      // A task still queued when Stop was called ends with FDone false and without running its
      // work. Run reports that as shutting down.
      if (FShared->Stopped) {
        EndLocked();
        return;
      }
    }
    // What went wrong travels as text: the exception object itself stays on
    // this thread, which may free it while the caller still reads it.
    bool failed = false;
    std::string errorText;
    try {
      // The work runs without the lock held, so Stop and waiting callers can take the lock
      // meanwhile.
      FWork();
    } catch (const std::exception& error) {
      failed = true;
      errorText = error.what();
    } catch (...) {
      failed = true;
      errorText = "the server's work failed";
    }
    const std::lock_guard<std::mutex> lock(FShared->Lock);
    FFailed = failed;
    FErrorText = std::move(errorText);
    FDone = true;
    EndLocked();
  }
  // Ends the task without its work. FDone stays false, so a waiting Run raises the shutting-down
  // error, and Busy is cleared for the next call.
  void Abandon() noexcept override {
    const std::lock_guard<std::mutex> lock(FShared->Lock);
    EndLocked();
  }

  // Guarded by FShared->Lock.
  bool FDone = false;
  bool FEnded = false;
  bool FFailed = false;
  std::string FErrorText;

 private:
  void EndLocked() {
    FEnded = true;
    FShared->Busy = false;
    FShared->Changed.notify_all();
  }

  std::shared_ptr<TMainThreadCalls::TShared> FShared;
  std::function<void()> FWork;
};

}  // namespace

TMainThreadCalls::TMainThreadCalls(std::shared_ptr<com::TMessageQueue> mainQueue)
    : FMainQueue(std::move(mainQueue)), FShared(std::make_shared<TShared>()) {}

void TMainThreadCalls::Run(std::function<void()> work, std::chrono::milliseconds limit,
                           const std::function<void()>& tick) {
  const EError stopping("the server is shutting down");
  const EError late("the server did not answer within " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " seconds");
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto task = std::make_shared<TControlTask>(FShared, std::move(work));
  std::unique_lock<std::mutex> lock(FShared->Lock);
  // The call before this one first.
  if (!FShared->Changed.wait_until(lock, deadline, [&] { return !FShared->Busy || FShared->Stopped; })) throw late;
  if (FShared->Stopped) throw stopping;
  FShared->Busy = true;
  lock.unlock();
  // Posting happens without the lock held. If the queue refuses the task, Busy is restored and
  // waiters are woken before raising.
  if (!FMainQueue->PostTask(task)) {
    lock.lock();
    FShared->Busy = false;
    FShared->Changed.notify_all();
    throw stopping;
  }
  lock.lock();
  // Wakes at least every kWaitTick. The deadline check comes first, so the caller gives up at the
  // limit while its task may still run later.
  while (!task->FEnded && !FShared->Stopped) {
    if (std::chrono::steady_clock::now() >= deadline) throw late;
    FShared->Changed.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + kWaitTick));
    // tick runs with the lock released, so a slow tick does not hold up the task's end.
    if (tick && !task->FEnded) {
      lock.unlock();
      tick();
      lock.lock();
    }
  }
  if (!task->FDone) throw stopping;
  if (task->FFailed) throw EError(task->FErrorText);
}

void TMainThreadCalls::Stop() {
  const std::lock_guard<std::mutex> lock(FShared->Lock);
  FShared->Stopped = true;
  FShared->Changed.notify_all();
}

}  // namespace ss::control
