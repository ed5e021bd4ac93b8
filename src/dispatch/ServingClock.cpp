#include "dispatch/ServingClock.h"

#include "platform/com/Variant.h"

namespace ss::dispatch {

com::DATE TSystemServingClock::Now() const { return com::NowAsOleDate(); }

std::shared_ptr<IServingClock> TSystemServingClock::Instance() {
  static const std::shared_ptr<IServingClock> instance = std::make_shared<TSystemServingClock>();
  return instance;
}

}  // namespace ss::dispatch
