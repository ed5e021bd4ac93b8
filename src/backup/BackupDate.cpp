#include "backup/BackupDate.h"

#include <ctime>

#include "platform/text/Text.h"

namespace ss::backup {

TLocalTime LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  TLocalTime t;
  t.Year = parts.tm_year + 1900;
  t.Month = parts.tm_mon + 1;
  t.Day = parts.tm_mday;
  t.Hour = parts.tm_hour;
  t.Minute = parts.tm_min;
  t.Second = parts.tm_sec;
  return t;
}

std::string BackupDayText(const TLocalTime& t) {
  return text::Format("%02d%02d%02d", ((t.Year % 100) + 100) % 100, t.Month, t.Day);
}

std::string BackupFileName(const TLocalTime& t) { return BackupFileNameOfDay(BackupDayText(t)); }

std::string BackupFileNameOfDay(const std::string& dayText) { return dayText + ".gbk"; }

}  // namespace ss::backup
