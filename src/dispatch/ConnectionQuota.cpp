/*
 * Keeps a count under one mutex. TryTake admits a connection only while a nonzero cap is not yet
 * reached, and Give lowers the count but never below zero.
 */
#include "dispatch/ConnectionQuota.h"

#include <algorithm>

namespace ss::dispatch {

const std::shared_ptr<TConnectionQuota>& TConnectionQuota::Process() {
  // Created once, on first use, and shared by every caller for the rest of the process.
  static const std::shared_ptr<TConnectionQuota> process = std::make_shared<TConnectionQuota>();
  return process;
}

void TConnectionQuota::SetCap(int cap) noexcept {
  std::lock_guard lock(FLock);
  FCap = cap < 0 ? kUncapped : cap;
}

int TConnectionQuota::Cap() const noexcept {
  std::lock_guard lock(FLock);
  return FCap;
}

int TConnectionQuota::InUse() const noexcept {
  std::lock_guard lock(FLock);
  return FInUse;
}

bool TConnectionQuota::TryTake() noexcept {
  std::lock_guard lock(FLock);
  if (FCap != kUncapped && FInUse >= FCap) return false;
  ++FInUse;
  return true;
}

void TConnectionQuota::Give(int count) noexcept {
  std::lock_guard lock(FLock);
  FInUse = std::max(0, FInUse - count);
}

}  // namespace ss::dispatch
