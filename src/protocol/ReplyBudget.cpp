/*
 * A process-wide byte allowance guarded by one mutex. Acquire waits on FRoomFreed until the charge
 * fits or the wait runs out. Release and SetLimit wake every waiter to test again.
 */
#include "protocol/ReplyBudget.h"

#include "platform/base/Errors.h"
#include "platform/text/Text.h"

namespace ss::protocol {

namespace {

constexpr std::int64_t kMiB = 1024 * 1024;

// Rounds up for the messages: 1 byte reads as 1 MiB, and 1 MiB plus 1 byte reads as 2.
long long InMiB(std::int64_t bytes) { return static_cast<long long>((bytes + kMiB - 1) / kMiB); }

}  // namespace

TReplyBudget::TReplyBudget(std::int64_t limitBytes, std::chrono::milliseconds wait)
    : FWait(wait), FLimit(limitBytes < 0 ? kDefaultLimit : limitBytes) {}

const std::shared_ptr<TReplyBudget>& TReplyBudget::Process() {
  static const std::shared_ptr<TReplyBudget> budget = std::make_shared<TReplyBudget>();
  return budget;
}

void TReplyBudget::SetLimit(std::int64_t bytes) {
  {
    std::lock_guard lock(FLock);
    FLimit = bytes < 0 ? kDefaultLimit : bytes;
  }
  FRoomFreed.notify_all();
}

std::int64_t TReplyBudget::Limit() const {
  std::lock_guard lock(FLock);
  return FLimit;
}

std::int64_t TReplyBudget::InUse() const {
  std::lock_guard lock(FLock);
  return FInUse;
}

// Zero or negative charges do nothing and take no lock.
void TReplyBudget::Acquire(std::int64_t bytes) {
  if (bytes <= 0) return;
  std::unique_lock lock(FLock);
  auto fits = [this, bytes] { return FLimit == kUnlimited || FInUse + bytes <= FLimit; };
  // A charge above the whole limit could never fit, so it fails at once instead of waiting out
  // FWait.
  if (FLimit != kUnlimited && bytes > FLimit) {
    throw EError(text::Format(kReplyLargerThanBudget, InMiB(bytes), InMiB(FLimit)));
  }
  // The predicate is tested again after each wake and on timeout, so a charge is taken only when
  // it fits under the lock.
  if (!FRoomFreed.wait_for(lock, FWait, fits)) throw EError(text::Format(kNoRoomForReply, InMiB(FInUse)));
  FInUse += bytes;
}

void TReplyBudget::Release(std::int64_t bytes) noexcept {
  if (bytes <= 0) return;
  {
    std::lock_guard lock(FLock);
    FInUse -= bytes;
  }
  FRoomFreed.notify_all();
}

}  // namespace ss::protocol
