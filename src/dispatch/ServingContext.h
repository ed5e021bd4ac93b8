// TServingContext: what the dispatchers of a process and their connection
// threads are given by the application: the console (connection rows and the
// registered-only switch), the error report, and the clock of the idle rule.
// The console and the error report must outlive every dispatcher made with
// them; the context does not own them.
#pragma once

#include <memory>

#include "dispatch/ConnectionConsole.h"
#include "dispatch/ServingClock.h"
#include "platform/sys/OperatorNotice.h"

namespace ss::dispatch {

struct TServingContext {
  IConnectionConsole* Console = nullptr;
  // The application's error report: the serving core carries each report to
  // the main thread (a synchronised or posted call) before it calls it.
  sys::IOperatorNotice* Errors = nullptr;
  // Null: the system clock (local time, one-minute idle tests).
  std::shared_ptr<IServingClock> Clock;
};

}  // namespace ss::dispatch
