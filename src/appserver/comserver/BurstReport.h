// TBurstReport: one line in the error report per burst of the same kind of
// failure, not one per request. The first failure is reported at once; the
// ones that follow within the quiet interval are only counted, and the next
// report after the interval says how many there were. Any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/sys/OperatorNotice.h"

namespace ss::appserver {

inline constexpr std::chrono::seconds kDefaultBurstInterval{10};

class TBurstReport {
 public:
  using TNow = std::function<std::chrono::steady_clock::time_point()>;

  TBurstReport(std::shared_ptr<sys::IOperatorNotice> report, std::chrono::milliseconds interval = kDefaultBurstInterval,
               TNow now = [] { return std::chrono::steady_clock::now(); });

  // Reports message now, or counts it when a report went out within the
  // interval. Never raises.
  void Failed(const std::string& message) noexcept;

 private:
  const std::shared_ptr<sys::IOperatorNotice> FReport;
  const std::chrono::milliseconds FInterval;
  const TNow FNow;
  std::mutex FLock;
  bool FReported = false;                          // guarded by FLock
  std::chrono::steady_clock::time_point FLastReport;  // guarded by FLock
  long FSuppressed = 0;                            // guarded by FLock
};

}  // namespace ss::appserver
