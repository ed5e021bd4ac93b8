/*
 * Admits opening values under one lock: it first drops expired entries, then refuses a repeat or a
 * full guard.
 */
#include "intercept/secure/ReplayGuard.h"

namespace ss::intercept {

TReplayGuard::TAdmission TReplayGuard::Admit(const TOpening& opening, std::int64_t expiresMs, std::int64_t nowMs) {
  std::lock_guard lock(FLock);
  // FByExpiry is ordered by expiry, so expired entries sit at its front. An entry expiring exactly
  // at nowMs stays.
  while (!FByExpiry.empty() && FByExpiry.begin()->first < nowMs) {
    FSeen.erase(FByExpiry.begin()->second);
    FByExpiry.erase(FByExpiry.begin());
  }
  if (FSeen.count(opening) != 0) return TAdmission::Seen;
  if (FSeen.size() >= kMaxRemembered) return TAdmission::Full;
  FSeen.emplace(opening, expiresMs);
  FByExpiry.emplace(expiresMs, opening);
  return TAdmission::Admitted;
}

std::size_t TReplayGuard::Size() {
  std::lock_guard lock(FLock);
  return FSeen.size();
}

TReplayGuard& TReplayGuard::Process() {
  static TReplayGuard guard;
  return guard;
}

}  // namespace ss::intercept
