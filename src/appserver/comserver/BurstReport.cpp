/*
 * Under the lock each failure is either counted as suppressed or becomes the line to report,
 * carrying and resetting the count; the report is made after the lock is released.
 */
#include "appserver/comserver/BurstReport.h"

#include "platform/text/Text.h"

namespace ss::appserver {

TBurstReport::TBurstReport(std::shared_ptr<sys::IOperatorNotice> report, std::chrono::milliseconds interval, TNow now)
    : FReport(std::move(report)), FInterval(interval), FNow(std::move(now)) {}

void TBurstReport::Failed(const std::string& message) noexcept {
  try {
    std::string line;
    {
      std::lock_guard lock(FLock);
      const auto now = FNow();
      // With a 10 s interval, failures at 0, 4 and 12 s report at 0, count at 4, and report at 12
      // with "(1 more ...)".
      if (FReported && now - FLastReport < FInterval) {
        ++FSuppressed;
        return;
      }
      line = message;
      if (FSuppressed > 0) line += text::Format(" (%ld more such failures since the last report)", FSuppressed);
      FReported = true;
      FLastReport = now;
      FSuppressed = 0;
    }
    if (FReport) FReport->ReportError(line);
  } catch (...) {
    // the report itself failed; the request that met the failure still hears of it
  }
}

}  // namespace ss::appserver
