/*
 * Checks a wire array shape before anything is allocated for it, turns it into SafeArrayCreate
 * bounds and steps through its indices like an odometer.
 */
#include "protocol/ArrayShape.h"

namespace ss::protocol {

namespace {
constexpr std::int64_t kMaxCount = 0x7FFFFFFF;
}

std::int64_t TArrayShape::ElementCount() const noexcept {
  if (Dims < 1 || Dims > kMaxDims) return -1;
  std::int64_t product = 1;
  bool empty = false;
  for (int k = 0; k < Dims; ++k) {
    // The arithmetic is done in 64 bits so that High - Low cannot overflow: bounds from -2^31 to
    // 2^31-1 give 2^32 and are rejected.
    const std::int64_t count = static_cast<std::int64_t>(High[k]) - Low[k] + 1;
    if (count < 0 || count > kMaxCount) return -1;
    if (count == 0) empty = true;
    // After an empty dimension the later counts are still range-checked but no longer multiplied,
    // so the result is 0.
    if (!empty) {
      product *= count;
      if (product > kMaxCount) return -1;
    }
  }
  return empty ? 0 : product;
}

void TArrayShape::ToBounds(com::SAFEARRAYBOUND* bounds) const noexcept {
  for (int k = 0; k < Dims; ++k) {
    bounds[k].lLbound = Low[k];
    bounds[k].cElements = static_cast<com::ULONG>(static_cast<std::int64_t>(High[k]) - Low[k] + 1);
  }
}

bool TArrayShape::NextIndex(com::LONG* index) const noexcept {
  // When a dimension reaches its high bound it is reset to its low bound and the carry moves to
  // the one before it: with bounds 0..1 and 0..2, {0,2} becomes {1,0}.
  for (int k = Dims - 1; k >= 0; --k) {
    if (index[k] < High[k]) {
      ++index[k];
      return true;
    }
    index[k] = Low[k];
  }
  // At the end every index has been reset to its low bound.
  return false;
}

}  // namespace ss::protocol
