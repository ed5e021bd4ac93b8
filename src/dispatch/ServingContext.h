// TServingContext: what the dispatchers of a process and their connection
// threads are given by the application: the console (connection rows and the
// registered-only switch), the error report, the clock of the idle rule, the
// limits on replies that wait for their clients, and the limits on what a
// client may cost before it is trusted: frames that stall, the first frame on
// a port with an interceptor, and connections served at once.
// The console and the error report must outlive every dispatcher made with
// them; the context does not own them.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "dispatch/ConnectionConsole.h"
#include "dispatch/ConnectionQuota.h"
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
  // The longest time a client may send no byte of a frame it has begun
  // before its connection is closed, whatever the port's Timeout (with a
  // Timeout too, the shorter holds). A client idle between frames is not
  // touched. Zero: no limit.
  std::chrono::milliseconds FrameStallLimit{kDefaultFrameStallLimit};
  // On a port with an interceptor, the first frame of a connection, which
  // arrives before the interceptor has accepted anything of the client: the
  // most payload bytes its header may declare (0: any), and how long after
  // serving begins it must be whole (zero: no limit).
  std::int32_t FirstFrameBytes = kDefaultFirstFrameBytes;
  std::chrono::milliseconds FirstFrameLimit{kDefaultFirstFrameLimit};
  // Connections each port serves at once (0: no cap), and the quota all
  // ports share (null: the process's, TConnectionQuota::Process()).
  int MaxConnectionsPerPort = kDefaultMaxConnectionsPerPort;
  std::shared_ptr<TConnectionQuota> Connections;

  static constexpr std::chrono::milliseconds kDefaultReplyStallLimit{60'000};
  static constexpr std::chrono::milliseconds kDefaultFrameStallLimit{60'000};
  static constexpr std::int32_t kDefaultFirstFrameBytes = 64 * 1024;
  static constexpr std::chrono::milliseconds kDefaultFirstFrameLimit{30'000};
  static constexpr int kDefaultMaxConnectionsPerPort = 10'000;
  static constexpr int kDefaultMaxConnections = 20'000;
};

}  // namespace ss::dispatch
