/*
 * Converts a monotonic tick into a local OLE date and provides the one shared system clock.
 */
#include "dispatch/ServingClock.h"

#include "platform/com/Variant.h"

namespace ss::dispatch {

namespace {

constexpr double kMicrosPerDay = 86'400'000'000.0;

}  // namespace

com::DATE IServingClock::DateOfTick(TTick tick) const {
  const TTick nowTick = Now();
  const com::DATE now = LocalNow();
  // A tick read twelve hours ago gives 43,200,000,000 microseconds, so half a day is taken from
  // now.
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(nowTick - tick).count();
  return now - static_cast<double>(elapsed) / kMicrosPerDay;
}

com::DATE TSystemServingClock::LocalNow() const { return com::NowAsOleDate(); }

std::shared_ptr<IServingClock> TSystemServingClock::Instance() {
  static const std::shared_ptr<IServingClock> instance = std::make_shared<TSystemServingClock>();
  return instance;
}

}  // namespace ss::dispatch
