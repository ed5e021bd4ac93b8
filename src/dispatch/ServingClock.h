// IServingClock: the clocks of a connection thread's idle rule, and how often
// an idle connection wakes to look at it. Injectable so that tests prove the
// idle rules in milliseconds instead of minutes, and step the wall clock.
//
// The idle rule measures on the monotonic clock (Now, the message queues'
// clock interface): a step of the wall
// clock, a daylight-saving change or a new time zone neither closes a
// connection early nor keeps it late, and no local-time conversion (with the
// C library's time-zone lock every thread shares) happens on the request
// path. The wall clock (LocalNow) is read only where a time is shown: the
// connection's last activity as the console displays it.
//
// TSystemServingClock is the real one: the steady clock, local time as an
// OLE date, one minute between idle tests. Implementations are thread-safe:
// every connection thread of a port reads the same clock.
#pragma once

#include <chrono>
#include <memory>

#include "platform/comrt/Clock.h"
#include "platform/com/ComTypes.h"

namespace ss::dispatch {

class IServingClock : public com::IClock {
 public:
  // Monotonic time (Now): only differences mean anything.
  using TTick = TimePoint;

  // Now, local time, as days since 30 December 1899.
  virtual com::DATE LocalNow() const = 0;
  // Milliseconds a connection with an idle limit waits before it looks at
  // the limit again (60,000 on the real clock).
  virtual com::DWORD IdleWaitMs() const = 0;

  // The local time, as an OLE date, at which Now() read `tick`.
  com::DATE DateOfTick(TTick tick) const;
};

class TSystemServingClock final : public IServingClock {
 public:
  static constexpr com::DWORD kIdleWaitMs = 60'000;

  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  com::DATE LocalNow() const override;
  com::DWORD IdleWaitMs() const override { return kIdleWaitMs; }

  // One shared instance.
  static std::shared_ptr<IServingClock> Instance();
};

}  // namespace ss::dispatch
