#include "intercept/common/InterceptLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

#include "platform/sys/BurstReport.h"
#include "platform/sys/ProcessPaths.h"

namespace ss::intercept {
namespace {

constexpr const char* kLogFolder = "var/log/socketserver";
constexpr mode_t kFileMode = 0640;
constexpr mode_t kFolderMode = 0755;

std::string LocalTimeNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  char text[80];
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  length += static_cast<std::size_t>(
      std::snprintf(text + length, sizeof text - length, ".%03ld", static_cast<long>(now.tv_nsec / 1000000)));
  length += std::strftime(text + length, sizeof text - length, "%z", &local);
  return std::string(text, length);
}

bool AppendLine(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode);
  if (fd < 0) return false;
  // One write: lines of several threads or processes never interleave.
  const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
  return written == static_cast<ssize_t>(line.size());
}

bool MakeFolders(const std::string& path) {
  for (std::size_t cut = path.find('/', 1);; cut = path.find('/', cut + 1)) {
    const std::string prefix = path.substr(0, cut);
    if (::mkdir(prefix.c_str(), kFolderMode) != 0 && errno != EEXIST) return false;
    if (cut == std::string::npos) return true;
  }
}

}  // namespace

std::string InterceptLogPath() { return sys::MachinePath(std::string(kLogFolder) + "/events.log"); }

std::string EscapeLogText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// Writes one entry to the file and to syslog.
void WriteEntry(const std::string& source, const std::string& text) noexcept {
  try {
    const std::string entry = EscapeLogText(text);
    const std::string line = LocalTimeNow() + '\t' + EscapeLogText(source) + "\tError\t" + entry + '\n';
    const std::string path = InterceptLogPath();
    if (!AppendLine(path, line)) {
      const std::size_t slash = path.rfind('/');
      if (slash != std::string::npos && slash > 0 && MakeFolders(path.substr(0, slash))) AppendLine(path, line);
    }
    // The host owns the process's syslog identity; the source goes in the text.
    ::syslog(LOG_DAEMON | LOG_ERR, "%s: %s", EscapeLogText(source).c_str(), entry.c_str());
  } catch (...) {
    // Out of memory while reporting: nothing left to tell.
  }
}

// The kind of an entry: its source and its text with the digits left out,
// so that the same refusal met again (its times and sizes differing) counts
// towards one burst.
std::string EntryKind(const std::string& source, const std::string& text) {
  std::string kind = source + '\t';
  for (const char c : text) {
    if (c < '0' || c > '9') kind += c;
  }
  return kind;
}

// One burst report per kind of entry. Kinds past kMaxKinds share one report
// per source, so the table stays small whatever the entries say.
class TEntryBursts {
 public:
  static constexpr std::size_t kMaxKinds = 256;

  void Report(const std::string& source, const std::string& text) {
    sys::TBurstReport* report = nullptr;
    {
      std::lock_guard lock(FLock);
      std::string kind = EntryKind(source, text);
      if (FReports.size() >= kMaxKinds && FReports.find(kind) == FReports.end()) kind = source + "\tany other";
      auto& slot = FReports[kind];
      if (!slot) {
        slot = std::make_unique<sys::TBurstReport>([source](const std::string& line) { WriteEntry(source, line); });
      }
      report = slot.get();
    }
    // Reports are never removed, so the pointer stays valid.
    report->Failed(text);
  }

 private:
  std::mutex FLock;
  std::map<std::string, std::unique_ptr<sys::TBurstReport>> FReports;  // guarded by FLock
};

TEntryBursts& EntryBursts() {
  static TEntryBursts* bursts = new TEntryBursts();  // lives to the process's end: threads may report late
  return *bursts;
}

}  // namespace

void ReportInterceptError(const std::string& source, const std::string& text) noexcept {
  try {
    EntryBursts().Report(source, text);
  } catch (...) {
    // Out of memory while reporting: nothing left to tell.
  }
}

}  // namespace ss::intercept
