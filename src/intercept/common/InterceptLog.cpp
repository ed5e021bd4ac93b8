#include "intercept/common/InterceptLog.h"

#include <syslog.h>

#include "platform/sys/LogLine.h"

namespace ss::intercept {
std::string InterceptLogPath() { return sys::EventLogPath(); }

void ReportInterceptError(const std::string& source, const std::string& text) noexcept {
  try {
    const std::string entry = sys::EscapeLogText(text);
    sys::AppendLogLine(InterceptLogPath(), sys::LogTimeNow() + '\t' + sys::EscapeLogText(source) + "\tError\t" + entry + '\n');
    // The host owns the process's syslog identity; the source goes in the text.
    ::syslog(LOG_DAEMON | LOG_ERR, "%s: %s", sys::EscapeLogText(source).c_str(), entry.c_str());
  } catch (...) {
    // Out of memory while reporting: nothing left to tell.
  }
}

}  // namespace ss::intercept
