#include "platform/base/ReleasingCopy.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace ss::base {

void CopyReleasingSource(void* destination, void* source, std::size_t size) noexcept {
  auto* to = static_cast<std::uint8_t*>(destination);
  auto* from = static_cast<std::uint8_t*>(source);
  if (size == 0) return;  // an empty source may have no storage at all
  if (size < kReleaseStep) {
    std::memcpy(to, from, size);
    return;
  }
  const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t sourceEnd = reinterpret_cast<std::uintptr_t>(from) + size;
  // Only pages wholly inside the source go back: never a neighbour's bytes.
  std::uintptr_t releasedFrom = sourceEnd & ~(pageSize - 1);
  std::size_t left = size;
  while (left > 0) {
    const std::size_t step = left < kReleaseStep ? left : kReleaseStep;
    left -= step;
    std::memcpy(to + left, from + left, step);
    const std::uintptr_t firstPage =
        (reinterpret_cast<std::uintptr_t>(from + left) + pageSize - 1) & ~(pageSize - 1);
    if (firstPage < releasedFrom) {
      // A refusal only leaves the pages where they were.
      ::madvise(reinterpret_cast<void*>(firstPage), releasedFrom - firstPage, MADV_DONTNEED);
      releasedFrom = firstPage;
    }
  }
}

}  // namespace ss::base
