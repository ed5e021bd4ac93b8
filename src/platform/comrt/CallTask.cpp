/*
 * A call task records its caller's queue when it is made. The target side sets the state to done
 * or abandoned and wakes that queue, while the caller keeps running its own queue's tasks until
 * the state leaves pending.
 */
#include "platform/comrt/CallTask.h"

namespace ss::com {

TCallTask::TCallTask() : FCaller(TMessageQueue::Current()) {}

void TCallTask::Run() noexcept {
  Execute();
  Finish(kDone);
}

void TCallTask::Abandon() noexcept { Finish(kAbandoned); }

void TCallTask::Finish(int state) noexcept {
  FState.store(state, std::memory_order_release);
  FCaller->Wake();
}

bool TCallTask::WaitServing() {
  for (;;) {
    const int state = FState.load(std::memory_order_acquire);
    if (state != kPending) return state == kDone;
    if (!FCaller->RunNextTask()) FCaller->WaitForTask(INFINITE);
  }
}

void TFunctionCall::Execute() noexcept {
  try {
    FWork();
  } catch (...) {
    FError = std::current_exception();
  }
  // What the function captured goes on the thread it ran on.
  FWork = nullptr;
}

}  // namespace ss::com
