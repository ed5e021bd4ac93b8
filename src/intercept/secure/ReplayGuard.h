// TReplayGuard: the clients' opening values the server has admitted within
// the clock window, so that a connection recorded and replayed from its start
// inside the window is refused (outside it, its time is).
//
// An entry is kept until the opening time it came with leaves the window;
// entries past that are dropped at the next admission. At most kMaxRemembered
// are kept: when that many connections opened within one window, further ones
// are refused rather than let a replay through. Only values from an opening
// block that authenticated are admitted, so nobody without the key can fill
// the guard.
//
// Process() is the one guard of the process (the library's), shared by every
// connection of every port that uses the secure interceptor. Admit may be
// called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>

namespace ss::intercept {

class TReplayGuard {
 public:
  static constexpr std::size_t kMaxRemembered = 100'000;
  using TOpening = std::array<std::uint8_t, 32>;

  enum class TAdmission { Admitted, Seen, Full };

  // Remembers opening until expiresMs (wall clock, milliseconds) unless it is
  // remembered already (Seen) or the guard is full (Full).
  TAdmission Admit(const TOpening& opening, std::int64_t expiresMs, std::int64_t nowMs);
  std::size_t Size();

  static TReplayGuard& Process();

 private:
  std::mutex FLock;
  std::map<TOpening, std::int64_t> FSeen;              // guarded by FLock: opening -> expiry
  std::multimap<std::int64_t, TOpening> FByExpiry;     // guarded by FLock: the same, by expiry
};

}  // namespace ss::intercept
