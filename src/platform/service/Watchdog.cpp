/*
 * Sends systemd watchdog keep-alives at a limited rate. ExpectedInterval reads the interval
 * systemd set, and the constructor takes it along with an injected clock and sender, where the
 * sender defaults to sd_notify. The watched loop calls Beat repeatedly. Beat decides under FLock
 * whether a ping is due, and sends it after the lock is released.
 */
#include "platform/service/Watchdog.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

namespace ss::service {

std::chrono::microseconds TWatchdog::ExpectedInterval() {
  std::uint64_t usec = 0;
  // Only a positive result means the watchdog applies to this process; zero and errors both read
  // as off.
  if (::sd_watchdog_enabled(0, &usec) <= 0) return std::chrono::microseconds(0);
  return std::chrono::microseconds(static_cast<std::int64_t>(usec));
}

TWatchdog::TWatchdog(std::chrono::microseconds interval, TNow now, TSend send)
    : FInterval(interval),
      FNow(std::move(now)),
      FSend(send ? std::move(send) : [](const std::string& message) { ::sd_notify(0, message.c_str()); }) {}

std::chrono::milliseconds TWatchdog::BeatInterval() const noexcept {
  const auto half = std::chrono::duration_cast<std::chrono::milliseconds>(FInterval / 2);
  // A 20 s interval gives 10 s. A 1500 µs interval halves to 750 µs, which truncates to 0 ms, so
  // it is raised to 1 ms.
  return half.count() > 0 ? half : std::chrono::milliseconds(1);
}

bool TWatchdog::Beat() noexcept {
  if (!Enabled()) return false;
  try {
    const auto now = FNow();
    {
      const std::lock_guard<std::mutex> lock(FLock);
      // With a 20 s interval, a call 4 s after the last ping is skipped and a call at 5 s sends.
      if (FSent && now - FLastPing < FInterval / 4) return false;
      FSent = true;
      FLastPing = now;
    }
    FSend("WATCHDOG=1");
    return true;
  } catch (...) {
    // A ping that cannot go out is systemd's to notice: it restarts us.
    return false;
  }
}

}  // namespace ss::service
