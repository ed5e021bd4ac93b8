// TWatchdog: the keep-alive pings systemd's watchdog expects of a unit with
// WatchdogSec=. The loop it watches calls Beat on every pass of a timer
// (and long work on that loop calls it as it goes); Beat sends "WATCHDOG=1"
// over the notification socket when a quarter of the interval has passed
// since the last ping, so pings come at least every half interval while the
// loop runs and stop when it hangs, and systemd then restarts the service.
//
// ExpectedInterval reads the interval systemd set for this process
// (sd_watchdog_enabled: WATCHDOG_USEC, for this process's id); zero when the
// watchdog is off, and Beat then does nothing.
//
// Threads: Beat may be called from any thread (the fields it changes are
// under FLock); the clock and the sender are injected so tests choose the
// time and see the pings.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

namespace ss::service {

class TWatchdog {
 public:
  using TNow = std::function<std::chrono::steady_clock::time_point()>;
  using TSend = std::function<void(const std::string& message)>;

  // The interval systemd expects pings within; zero when none.
  static std::chrono::microseconds ExpectedInterval();

  // send: sd_notify by default.
  explicit TWatchdog(std::chrono::microseconds interval, TNow now = [] { return std::chrono::steady_clock::now(); },
                     TSend send = {});

  bool Enabled() const noexcept { return FInterval.count() > 0; }
  // How often the watched loop's timer should call Beat: half the interval
  // (at least 1 ms when enabled).
  std::chrono::milliseconds BeatInterval() const noexcept;
  // Pings when due (see above); returns whether it sent one. Never raises.
  bool Beat() noexcept;

 private:
  const std::chrono::microseconds FInterval;
  const TNow FNow;
  const TSend FSend;
  std::mutex FLock;
  bool FSent = false;                              // guarded by FLock
  std::chrono::steady_clock::time_point FLastPing;  // guarded by FLock
};

}  // namespace ss::service
