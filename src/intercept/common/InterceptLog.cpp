#include "intercept/common/InterceptLog.h"

#include <syslog.h>

#include <map>
#include <memory>
#include <mutex>

#include "platform/sys/BurstReport.h"
#include "platform/sys/LogLine.h"

namespace ss::intercept {

std::string InterceptLogPath() { return sys::EventLogPath(); }

namespace {

// Writes one entry to the file and to syslog.
void WriteEntry(const std::string& source, const std::string& text) noexcept {
  try {
    const std::string entry = sys::EscapeLogText(text);
    sys::AppendLogLine(InterceptLogPath(), sys::LogTimeNow() + '\t' + sys::EscapeLogText(source) + "\tError\t" + entry + '\n');
    // The host owns the process's syslog identity; the source goes in the text.
    ::syslog(LOG_DAEMON | LOG_ERR, "%s: %s", sys::EscapeLogText(source).c_str(), entry.c_str());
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
