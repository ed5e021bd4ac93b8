/*
 * Gives back to the system the calling thread's stack pages lying between the stack's low base and
 * a page-aligned point kStackKeepBelow bytes under the current frame, via madvise with
 * MADV_DONTNEED; it does nothing when the stack cannot be queried or too little lies below.
 */
#include "appserver/comserver/StackTrim.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace ss::appserver {

void TrimThreadStack() noexcept {
  pthread_attr_t attributes;
  if (::pthread_getattr_np(::pthread_self(), &attributes) != 0) return;
  void* base = nullptr;
  std::size_t size = 0;
  const int got = ::pthread_attr_getstack(&attributes, &base, &size);
  ::pthread_attr_destroy(&attributes);
  if (got != 0 || base == nullptr) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  volatile char marker = 0;
  const auto here = reinterpret_cast<std::uintptr_t>(&marker);
  const auto low = reinterpret_cast<std::uintptr_t>(base);
  if (here < low + kStackKeepBelow + page) return;
  // Rounds down to a page boundary: with 4096-byte pages and here at 20000 bytes above a
  // page-aligned base, the release ends at 15904 rounded down to 12288 bytes above base.
  const std::uintptr_t end = (here - kStackKeepBelow) & ~(page - 1);
  if (end > low) ::madvise(reinterpret_cast<void*>(low), end - low, MADV_DONTNEED);
}

}  // namespace ss::appserver
