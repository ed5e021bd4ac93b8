// TArrayShape: the dimensions of an array on the wire (1 to 64, each with a
// low and a high bound, dimension 1 first), the checks an untrusted shape
// must pass before anything is allocated for it, and the walk over its
// indices with the last dimension varying fastest. A plain value; any thread.
#pragma once

#include <array>
#include <cstdint>

#include "platform/com/OleAuto.h"

namespace ss::protocol {

struct TArrayShape {
  static constexpr int kMaxDims = static_cast<int>(com::kMaxSafeArrayDims);  // 64

  int Dims = 0;
  std::array<com::LONG, kMaxDims> Low{};
  std::array<com::LONG, kMaxDims> High{};

  // Number of elements, or -1 when the shape cannot be created: a high
  // bound more than one below its low bound (one below is an empty
  // dimension), or a dimension or product of more than 2^31 - 1 elements.
  std::int64_t ElementCount() const noexcept;
  // The bounds in the form SafeArrayCreate takes; requires ElementCount() >= 0.
  void ToBounds(com::SAFEARRAYBOUND* bounds) const noexcept;
  // Advances index (dimension 1 first) to the next element, the last
  // dimension varying fastest. Returns false after the last element.
  bool NextIndex(com::LONG* index) const noexcept;
};

}  // namespace ss::protocol
