// The event log: one line per entry in var/log/socketserver/events.log under
// the machine root ("<time>\t<source>\t<type>\t<text>"), and the same entry to
// syslog with the source as its identity.
//
// Entries are written whole with one append, so lines of several threads or
// processes never interleave. A text's line breaks, tabs and other control
// characters are written as escapes (\n, \r, \t, \\, \xNN), so no text can
// forge a line of its own. Writing never throws: an entry that cannot reach
// the file still goes to syslog.
//
// IEventLog is what the service code reports through; TEventLog is the
// system's. Both may be called from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/service/ServiceTypes.h"

namespace ss::service {

class IEventLog {
 public:
  virtual ~IEventLog() = default;
  // ReportEvent with one string; type is EVENTLOG_ERROR_TYPE, ... Any thread.
  virtual void ReportEvent(const std::string& source, std::uint16_t type, const std::string& text) = 0;
};

class TEventLog final : public IEventLog {
 public:
  // The log under the machine root, with syslog.
  TEventLog();
  // The log in the given file; syslog only when withSyslog.
  TEventLog(std::string filePath, bool withSyslog);

  void ReportEvent(const std::string& source, std::uint16_t type, const std::string& text) override;

  const std::string& FilePath() const { return FFilePath; }

 private:
  std::string FFilePath;
  bool FWithSyslog;
};

// events.log under the machine root (sys::EventLogPath).
std::string EventLogPath();
// "Error", "Warning", "Information", "Success", ...
std::string EventTypeName(std::uint16_t type);
// One entry as its line in events.log (with the trailing line break).
std::string EventLine(const std::string& time, const std::string& source, std::uint16_t type,
                      const std::string& text);

// An event source: the name entries are reported under (RegisterEventSource).
class TEventSource {
 public:
  TEventSource(IEventLog& log, std::string source) : FLog(log), FSource(std::move(source)) {}
  void Error(const std::string& text) const { FLog.ReportEvent(FSource, EVENTLOG_ERROR_TYPE, text); }
  const std::string& Name() const { return FSource; }

 private:
  IEventLog& FLog;
  std::string FSource;
};

}  // namespace ss::service
