// IServingClock: the time a connection thread measures inactivity with, and
// how often an idle connection wakes to look at it. Injectable so that tests
// prove the idle rules in milliseconds instead of minutes.
//
// TSystemServingClock is the real one: local time as an OLE date, and one
// minute between idle tests. Implementations are thread-safe: every
// connection thread of a port reads the same clock.
#pragma once

#include <memory>

#include "platform/com/ComTypes.h"

namespace ss::dispatch {

class IServingClock {
 public:
  virtual ~IServingClock() = default;
  // Now, local time, as days since 30 December 1899.
  virtual com::DATE Now() const = 0;
  // Milliseconds a connection with an idle limit waits before it looks at
  // the limit again (60,000 on the real clock).
  virtual com::DWORD IdleWaitMs() const = 0;
};

class TSystemServingClock final : public IServingClock {
 public:
  static constexpr com::DWORD kIdleWaitMs = 60'000;

  com::DATE Now() const override;
  com::DWORD IdleWaitMs() const override { return kIdleWaitMs; }

  // One shared instance.
  static std::shared_ptr<IServingClock> Instance();
};

}  // namespace ss::dispatch
