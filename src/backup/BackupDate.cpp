/*
 * Reads the local clock, writes a day as a "yymmdd.gbk" name and parses such names back into days
 * with calendar checks. It also orders days by date alone.
 */
#include "backup/BackupDate.h"

#include <ctime>

#include "platform/text/Text.h"

namespace ss::backup {
namespace {

// The century of a backup name's two-digit year.
constexpr int kBackupCentury = 2000;

// Gregorian rule: 2024 and 2000 are leap years, 2100 is not.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Month must be 1 to 12 to index kDays; BackupFileDay checks the range before it calls this.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

TLocalTime LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  // localtime_r converts using the machine's time zone; tm_year counts from 1900 and tm_mon from
  // 0, hence the additions below.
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
  // The double modulo keeps the year non-negative: 2024 gives 24 and -1 gives 99; 15 March 2024
  // writes "240315".
  return text::Format("%02d%02d%02d", ((t.Year % 100) + 100) % 100, t.Month, t.Day);
}

std::string BackupFileName(const TLocalTime& t) { return BackupFileNameOfDay(BackupDayText(t)); }

std::string BackupFileNameOfDay(const std::string& dayText) { return dayText + ".gbk"; }

std::optional<TLocalTime> BackupFileDay(std::string_view fileName) {
  constexpr std::string_view kExtension = ".gbk";
  constexpr std::size_t kDigits = 6;
  // Exactly ten characters are required, so "2403150.gbk" or "40315.gbk" are rejected.
  if (fileName.size() != kDigits + kExtension.size()) return std::nullopt;
  int value[kDigits];
  for (std::size_t i = 0; i < kDigits; ++i) {
    if (fileName[i] < '0' || fileName[i] > '9') return std::nullopt;
    value[i] = fileName[i] - '0';
  }
  for (std::size_t i = 0; i < kExtension.size(); ++i) {
    const char c = fileName[kDigits + i];
    // ASCII capitals are folded to lower case, so ".GBK" and ".Gbk" match too.
    if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != kExtension[i]) return std::nullopt;
  }
  TLocalTime day;
  day.Year = kBackupCentury + value[0] * 10 + value[1];
  day.Month = value[2] * 10 + value[3];
  day.Day = value[4] * 10 + value[5];
  // The month is checked first so that DaysInMonth never indexes out of range; "240230.gbk" fails
  // (February 2024 has 29 days), while "000229.gbk" passes because 2000 was a leap year.
  if (day.Month < 1 || day.Month > 12 || day.Day < 1 || day.Day > DaysInMonth(day.Year, day.Month)) return std::nullopt;
  return day;
}

bool EarlierDay(const TLocalTime& a, const TLocalTime& b) {
  if (a.Year != b.Year) return a.Year < b.Year;
  if (a.Month != b.Month) return a.Month < b.Month;
  return a.Day < b.Day;
}

}  // namespace ss::backup
