#include "platform/sys/ProcessStart.h"

#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/base/Errors.h"

namespace ss::sys {
namespace {

std::int64_t ClockMs(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

std::int64_t ReadProcessStartMs() {
  // Field 22 of /proc/self/stat: the start in clock ticks after boot. The
  // command name (field 2) is in parentheses and may hold blanks, so fields
  // are counted after its closing parenthesis.
  std::ifstream file("/proc/self/stat");
  std::string text;
  std::getline(file, text);
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) throw EError("The process's start time cannot be read from /proc/self/stat");
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  long long ticks = -1;
  for (int number = 3; number <= 22 && fields >> field; ++number) {
    if (number == 22) ticks = std::stoll(field);
  }
  const long perSecond = ::sysconf(_SC_CLK_TCK);
  if (ticks < 0 || perSecond <= 0) throw EError("The process's start time cannot be read from /proc/self/stat");
  const std::int64_t sinceBootMs = ticks * 1000 / perSecond;
  // The wall clock at boot: now on the wall clock less the time since boot.
  return ClockMs(CLOCK_REALTIME) - ClockMs(CLOCK_BOOTTIME) + sinceBootMs;
}

}  // namespace

std::int64_t ProcessStartMs() {
  static const std::int64_t start = ReadProcessStartMs();
  return start;
}

}  // namespace ss::sys
