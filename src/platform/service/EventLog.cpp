#include "platform/service/EventLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "platform/service/UnitFiles.h"
#include "platform/sys/ProcessPaths.h"

namespace ss::service {
namespace {

constexpr const char* kLogFolder = "var/log/socketserver";
constexpr const char* kLogFile = "events.log";
constexpr mode_t kFileMode = 0640;
constexpr mode_t kFolderMode = 0755;

// openlog's identity is one for the whole process.
std::mutex& SyslogMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string LocalTimeNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  char zone[16];
  std::strftime(zone, sizeof zone, "%z", &local);
  char millis[24];
  std::snprintf(millis, sizeof millis, ".%03ld", now.tv_nsec / 1000000);
  return std::string(text, length) + millis + zone;
}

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

bool AppendWhole(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t count = ::write(fd, line.data() + done, line.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    done += static_cast<std::size_t>(count);
  }
  ::close(fd);
  return done == line.size();
}

}  // namespace

std::string EventLogPath() { return sys::MachineRoot() + kLogFolder + "/" + kLogFile; }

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
      return "Type " + std::to_string(type);
  }
}

std::string EscapeEventText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\x%02X", byte);
          out += escape;
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string EventLine(const std::string& time, const std::string& source, std::uint16_t type,
                      const std::string& text) {
  return time + '\t' + EscapeEventText(source) + '\t' + EventTypeName(type) + '\t' + EscapeEventText(text) + '\n';
}

TEventLog::TEventLog() : TEventLog(EventLogPath(), true) {}

TEventLog::TEventLog(std::string filePath, bool withSyslog) : FFilePath(std::move(filePath)), FWithSyslog(withSyslog) {}

void TEventLog::ReportEvent(const std::string& source, std::uint16_t type, const std::string& text) {
  const std::string line = EventLine(LocalTimeNow(), source, type, text);
  if (!AppendWhole(FFilePath, line)) {
    const auto slash = FFilePath.rfind('/');
    if (slash != std::string::npos && slash > 0 && sys::MakeFolders(FFilePath.substr(0, slash), kFolderMode)) AppendWhole(FFilePath, line);
  }
  if (FWithSyslog) {
    const std::string identity = EscapeEventText(source);
    std::lock_guard lock(SyslogMutex());
    ::openlog(identity.c_str(), LOG_PID, LOG_DAEMON);
    ::syslog(SyslogPriority(type), "%s", EscapeEventText(text).c_str());
    ::closelog();
  }
}

}  // namespace ss::service
