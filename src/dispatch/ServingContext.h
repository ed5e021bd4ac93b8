// TServingContext: what the dispatchers of a process and their connection
// threads are given by the application: the console (connection rows and the
// registered-only switch), the error report, the clock of the idle rule, and
// the limits on replies that wait for their clients.
// The console and the error report must outlive every dispatcher made with
// them; the context does not own them.
#pragma once

#include <chrono>
#include <memory>

#include "dispatch/ConnectionConsole.h"
#include "dispatch/ServingClock.h"
#include "platform/sys/OperatorNotice.h"
#include "protocol/ReplyBudget.h"

namespace ss::dispatch {

struct TServingContext {
  IConnectionConsole* Console = nullptr;
  // The application's error report: the serving core carries each report to
  // the main thread (a synchronised or posted call) before it calls it.
  sys::IOperatorNotice* Errors = nullptr;
  // Null: the system clock (local time, one-minute idle tests).
  std::shared_ptr<IServingClock> Clock;
  // The longest time a client may take no byte of a reply being sent to it
  // before its connection is closed (its reply and its objects released);
  // independent of a port's idle Timeout. Zero: no limit.
  std::chrono::milliseconds ReplyStallLimit{kDefaultReplyStallLimit};
  // Bytes of replies built and not yet sent, for every port. Null: the
  // process's budget (TReplyBudget::Process()).
  std::shared_ptr<protocol::TReplyBudget> ReplyBudget;

  static constexpr std::chrono::milliseconds kDefaultReplyStallLimit{60'000};
};

}  // namespace ss::dispatch
