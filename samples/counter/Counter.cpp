/*
 * Implements Samples.Counter's members and registers them with the kit: Add, Total and a writable
 * Step under dispatch numbers 1 to 3.
 */
#include "Counter.h"

#include <limits>
#include <string>

namespace counter {

void TCounter::Describe(ss::kit::TMembers<TCounter>& members) {
  members.Method<&TCounter::Add>(1, "Add", {"amount"})
      .Property<&TCounter::Total>(2, "Total")
      .Property<&TCounter::Step, &TCounter::SetStep>(3, "Step");
}

std::int32_t TCounter::Add(std::int32_t amount) {
  // Computed in 64 bits so the check sees the true sum: step 2 and amount 2^30 give 2^31, which
  // throws and leaves FTotal unchanged.
  const std::int64_t total = FTotal + std::int64_t{amount} * FStep;
  if (total < std::numeric_limits<std::int32_t>::min() || total > std::numeric_limits<std::int32_t>::max())
    throw ss::kit::EMethodError("The total would leave the range of a 32-bit integer");
  FTotal = static_cast<std::int32_t>(total);
  return FTotal;
}

void TCounter::SetStep(std::int32_t step) {
  if (step <= 0) throw ss::kit::EMethodError("The step must be positive, not " + std::to_string(step));
  FStep = step;
}

}  // namespace counter

SOCKETSERVER_KIT_LIBRARY(counter::TCounter)
