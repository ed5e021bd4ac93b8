// The monotonic clock behind message-queue timers, injectable so tests can
// move time by hand instead of sleeping. Implementations are thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

namespace ss::com {

class IClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~IClock() = default;
  virtual TimePoint Now() const = 0;
};

// The system's steady clock; one shared instance.
class TSteadyClock final : public IClock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  static std::shared_ptr<IClock> Instance() {
    static const std::shared_ptr<IClock> instance = std::make_shared<TSteadyClock>();
    return instance;
  }
};

// A clock that moves only when told to. After Advance, wake the queues that
// use it (TMessageQueue::Wake) so their waits look at their timers again.
class TManualClock final : public IClock {
 public:
  TimePoint Now() const override { return TimePoint(std::chrono::nanoseconds(FNow.load(std::memory_order_acquire))); }
  void Advance(std::chrono::nanoseconds step) { FNow.fetch_add(step.count(), std::memory_order_acq_rel); }

 private:
  std::atomic<std::int64_t> FNow{std::chrono::hours(1).count() * 1'000'000'000LL};
};

}  // namespace ss::com
