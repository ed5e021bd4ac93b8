/*
 * Appends each event as one tab-separated line to the event log file and, when enabled, sends it
 * to syslog under the event's source. TEventLog keeps only the file path and the syslog switch;
 * EventLine builds the file line and SyslogPriority maps the type for syslog. The syslog side runs
 * under one process-wide mutex because the identity openlog sets is shared.
 */
#include "platform/service/EventLog.h"

#include <syslog.h>

#include <mutex>

#include "platform/service/UnitFiles.h"
#include "platform/sys/LogLine.h"
#include "platform/sys/ProcessPaths.h"

namespace ss::service {
namespace {

// openlog's identity is one for the whole process.
std::mutex& SyslogMutex() {
  static std::mutex mutex;
  return mutex;
}

// Only error and warning keep their weight; success, information, audit and unknown types all go
// out as LOG_INFO.
int SyslogPriority(std::uint16_t type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE:
      return LOG_ERR;
    case EVENTLOG_WARNING_TYPE:
      return LOG_WARNING;
    default:
      return LOG_INFO;
  }
}

}  // namespace

std::string EventLogPath() { return sys::EventLogPath(); }

std::string EventTypeName(std::uint16_t type) {
  switch (type) {
    case EVENTLOG_SUCCESS:
      return "Success";
    case EVENTLOG_ERROR_TYPE:
      return "Error";
    case EVENTLOG_WARNING_TYPE:
      return "Warning";
    case EVENTLOG_INFORMATION_TYPE:
      return "Information";
    case 0x0008:
      return "Audit Success";
    case 0x0010:
      return "Audit Failure";
    default:
      // A type without a name keeps its number: 32 gives "Type 32".
      return "Type " + std::to_string(type);
  }
}

std::string EventLine(const std::string& time, const std::string& source, std::uint16_t type,
                      const std::string& text) {
  return time + '\t' + sys::EscapeLogText(source) + '\t' + EventTypeName(type) + '\t' + sys::EscapeLogText(text) + '\n';
}

TEventLog::TEventLog() : TEventLog(EventLogPath(), true) {}

TEventLog::TEventLog(std::string filePath, bool withSyslog) : FFilePath(std::move(filePath)), FWithSyslog(withSyslog) {}

void TEventLog::ReportEvent(const std::string& source, std::uint16_t type, const std::string& text) {
  sys::AppendLogLine(FFilePath, EventLine(sys::LogTimeNow(), source, type, text));
  if (FWithSyslog) {
    const std::string identity = sys::EscapeLogText(source);
    // The lock spans openlog, syslog and closelog, so another thread cannot change the identity in
    // between. closelog runs while identity is still alive, because openlog may keep its pointer.
    std::lock_guard lock(SyslogMutex());
    ::openlog(identity.c_str(), LOG_PID, LOG_DAEMON);
    ::syslog(SyslogPriority(type), "%s", sys::EscapeLogText(text).c_str());
    ::closelog();
  }
}

}  // namespace ss::service
