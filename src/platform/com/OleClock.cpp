// OLE dates and the system clock, in local time.
#include <chrono>
#include <ctime>

#include "platform/com/OleDate.h"
#include "platform/com/Variant.h"

namespace ss::com {
namespace {

constexpr std::int64_t kMicrosecondsPerSecond = 1'000'000;

// Seconds east of UTC in force at the instant t.
long LocalOffset(std::time_t t) {
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

}  // namespace

DATE SystemTimeToOleDate(std::int64_t unixSeconds, std::int32_t microseconds) {
  // Carry whole seconds out of an out-of-range microsecond count.
  unixSeconds += microseconds / kMicrosecondsPerSecond;
  microseconds %= kMicrosecondsPerSecond;
  if (microseconds < 0) {
    microseconds += kMicrosecondsPerSecond;
    --unixSeconds;
  }
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return 0;
  TOleDateParts parts;
  parts.Year = local.tm_year + 1900;
  parts.Month = local.tm_mon + 1;
  parts.Day = local.tm_mday;
  parts.Hour = local.tm_hour;
  parts.Minute = local.tm_min;
  parts.Second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second reads as :59
  parts.Microsecond = microseconds;
  DATE date = 0;
  if (!EncodeOleDate(parts, date)) return 0;
  return date;
}

bool OleDateToSystemTime(DATE date, std::int64_t& unixSeconds, std::int32_t& microseconds) {
  TOleDateParts parts;
  if (!DecodeOleDate(date, parts)) return false;
  using namespace std::chrono;
  const sys_days day{year{parts.Year} / parts.Month / parts.Day};
  // The wall-clock time read as if it were UTC, then moved by the offset in
  // force; a second pass settles times next to an offset change.
  const std::int64_t wall = duration_cast<seconds>(day.time_since_epoch()).count() + parts.Hour * 3600LL +
                            parts.Minute * 60LL + parts.Second;
  std::int64_t utc = wall - LocalOffset(static_cast<std::time_t>(wall));
  utc = wall - LocalOffset(static_cast<std::time_t>(utc));
  unixSeconds = utc;
  microseconds = parts.Microsecond;
  return true;
}

DATE NowAsOleDate() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto micro = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  return SystemTimeToOleDate(micro / kMicrosecondsPerSecond, static_cast<std::int32_t>(micro % kMicrosecondsPerSecond));
}

}  // namespace ss::com
