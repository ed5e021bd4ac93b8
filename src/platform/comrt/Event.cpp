/*
 * Implements TEvent by pairing a mutex-guarded flag with an eventfd whose counter mirrors it. Set
 * writes 1 only when the flag was clear, and Reset reads it back only when the flag was set, so
 * the descriptor is readable exactly while FSet is true. Wait polls the descriptor and rechecks
 * the flag after each wake-up.
 */
#include "platform/comrt/Event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/base/Errors.h"

namespace ss::com {

TEvent::TEvent(bool initiallySet) : FFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (FFd < 0) throw EError(std::string("Cannot create an event: ") + std::strerror(errno));
  if (initiallySet) Set();
}

TEvent::~TEvent() { close(FFd); }

void TEvent::Set() {
  std::lock_guard lock(FLock);
  if (FSet) return;
  const std::uint64_t one = 1;
  // The counter cannot overflow: it only ever holds 0 or 1.
  [[maybe_unused]] const ssize_t written = write(FFd, &one, sizeof one);
  FSet = true;
}

void TEvent::Reset() {
  std::lock_guard lock(FLock);
  if (!FSet) return;
  std::uint64_t value = 0;
  [[maybe_unused]] const ssize_t got = read(FFd, &value, sizeof value);
  FSet = false;
}

bool TEvent::IsSet() const {
  std::lock_guard lock(FLock);
  return FSet;
}

bool TEvent::Wait(DWORD timeoutMs) const {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (IsSet()) return true;
    int waitMs = -1;
    if (timeoutMs != INFINITE) {
      // The remaining time is rounded up so a wait never ends early, and it is capped at 2^30 ms
      // to fit poll's int argument.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      waitMs = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    pollfd fd{FFd, POLLIN, 0};
    const int ready = poll(&fd, 1, waitMs);
    // EINTR, a time-out and readiness all loop back to recheck the flag and the deadline.
    if (ready < 0 && errno != EINTR) return IsSet();
  }
}

}  // namespace ss::com
