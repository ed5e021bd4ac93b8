// The local date and time as the backup tool reads it, a clock that can be
// replaced in tests, and the names of backup files: the day written
// "yymmdd" (two-digit year, month, day) followed by ".gbk", 240315.gbk for
// 15 March 2024. Plain values and pure functions; any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ss::backup {

struct TLocalTime {
  int Year = 2000;   // four digits
  int Month = 1;     // 1 to 12
  int Day = 1;       // 1 to 31
  int Hour = 0;      // 0 to 23
  int Minute = 0;    // 0 to 59
  int Second = 0;    // 0 to 59
};

// Where the backup tool takes the current local time from.
using TClock = std::function<TLocalTime()>;

// The system clock in the machine's time zone.
TLocalTime LocalTimeNow();

// "yymmdd" of the day of t.
std::string BackupDayText(const TLocalTime& t);
// BackupDayText(t) + ".gbk".
std::string BackupFileName(const TLocalTime& t);
// dayText + ".gbk".
std::string BackupFileNameOfDay(const std::string& dayText);

// The day a backup file's name stands for, or nullopt when fileName is not
// a backup's name: six digits "yymmdd" of a real day followed by ".gbk" in
// any case. The two-digit year is a year of this century (24 is 2024), as
// the names are written; the time of the result is midnight.
std::optional<TLocalTime> BackupFileDay(std::string_view fileName);

// Orders days by their date (year, month, day); the time is not compared.
bool EarlierDay(const TLocalTime& a, const TLocalTime& b);

}  // namespace ss::backup
