// TBurstReport: one line in the error report per burst of the same kind of
// event, not one per occurrence (a class that cannot start threads, clients
// that stop reading their replies). The first is reported at once; the ones
// that follow within the quiet interval are only counted, and the next report
// after the interval says how many there were. Any thread.
//
// The report goes to a sink: an operator notice directly, or a function of
// the caller's that carries the line where it must go (the serving core
// posts it to the main thread). The sink must not raise; when it does, the
// line is lost and the reporter goes on.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/sys/OperatorNotice.h"

namespace ss::sys {

inline constexpr std::chrono::seconds kDefaultBurstInterval{10};

class TBurstReport {
 public:
  using TNow = std::function<std::chrono::steady_clock::time_point()>;
  using TSink = std::function<void(const std::string& line)>;

  TBurstReport(TSink sink, std::chrono::milliseconds interval = kDefaultBurstInterval,
               TNow now = [] { return std::chrono::steady_clock::now(); });
  // Reports to the notice's error report (a null notice: nowhere).
  TBurstReport(std::shared_ptr<IOperatorNotice> report, std::chrono::milliseconds interval = kDefaultBurstInterval,
               TNow now = [] { return std::chrono::steady_clock::now(); });

  // Reports message now, or counts it when a report went out within the
  // interval. Never raises.
  void Failed(const std::string& message) noexcept;

 private:
  const TSink FSink;
  const std::chrono::milliseconds FInterval;
  const TNow FNow;
  std::mutex FLock;
  bool FReported = false;                             // guarded by FLock
  std::chrono::steady_clock::time_point FLastReport;  // guarded by FLock
  long FSuppressed = 0;                               // guarded by FLock
};

}  // namespace ss::sys
