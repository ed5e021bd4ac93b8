/*
 * Rate-limits error reports. Failed passes on at most one line per interval and counts the rest,
 * then adds that count to the next line it passes on. The second constructor wraps an operator
 * notice as the sink. The counters are kept under FLock, and the sink is called after the lock is
 * released.
 */
#include "platform/sys/BurstReport.h"

#include <utility>

namespace ss::sys {

TBurstReport::TBurstReport(TSink sink, std::chrono::milliseconds interval, TNow now)
    : FSink(std::move(sink)), FInterval(interval), FNow(std::move(now)) {}

TBurstReport::TBurstReport(std::shared_ptr<IOperatorNotice> report, std::chrono::milliseconds interval, TNow now)
    : TBurstReport(
          [report = std::move(report)](const std::string& line) {
            if (report) report->ReportError(line);
          },
          interval, std::move(now)) {}

void TBurstReport::Failed(const std::string& message) noexcept {
  try {
    std::string line;
    {
      std::lock_guard lock(FLock);
      const auto now = FNow();
      if (FReported && now - FLastReport < FInterval) {
        ++FSuppressed;
        return;
      }
      line = message;
      // Three failures within 10 s of a report make the next line after the interval end with "(3
      // more such failures since the last report)".
      if (FSuppressed > 0) line += " (" + std::to_string(FSuppressed) + " more such failures since the last report)";
      FReported = true;
      FLastReport = now;
      FSuppressed = 0;
    }
    if (FSink) FSink(line);
  } catch (...) {
    // the report itself failed; whoever met the failure still hears of it
  }
}

}  // namespace ss::sys
