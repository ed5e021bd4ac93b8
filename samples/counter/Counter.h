// Samples.Counter: the smallest useful server class, a running total that
// a client adds to.
#pragma once

#include <cstdint>

#include <socketserver/kit/Library.h>

namespace counter {

class TCounter : public ss::kit::TServerObject<TCounter> {
 public:
  static ss::kit::TClassInfo Class() {
    return {"Samples.Counter", "{3E9B7C21-6A0D-4F58-8E2B-91C4D7A6F350}", "A running total",
            ss::kit::TThreading::Apartment};
  }
  static void Describe(ss::kit::TMembers<TCounter>& members);

  // Adds amount times the step to the total; returns the new total.
  std::int32_t Add(std::int32_t amount);
  std::int32_t Total() { return FTotal; }
  std::int32_t Step() { return FStep; }
  void SetStep(std::int32_t step);

 private:
  std::int32_t FTotal = 0;
  std::int32_t FStep = 1;
};

}  // namespace counter
