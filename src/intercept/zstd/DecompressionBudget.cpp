/*
 * Counts the decompressed bytes held across all connections, under one mutex. Take reserves bytes,
 * waiting on the condition variable when they do not fit yet. Each THold gives its bytes back
 * through Give when it is reset, moved over or destroyed, and Give wakes the waiters.
 */
#include "intercept/zstd/DecompressionBudget.h"

#include <string>
#include <utility>

#include "platform/base/Errors.h"

namespace ss::intercept {

// Takes over the other hold and empties it, so only this object gives the bytes back.
TDecompressionBudget::THold::THold(THold&& other) noexcept
    : FBudget(std::exchange(other.FBudget, nullptr)), FBytes(std::exchange(other.FBytes, 0)) {}

TDecompressionBudget::THold& TDecompressionBudget::THold::operator=(THold&& other) noexcept {
  if (this != &other) {
    // Returns the bytes this hold had before it takes the other's. The self check keeps a hold
    // from giving back bytes it still keeps.
    Reset();
    FBudget = std::exchange(other.FBudget, nullptr);
    FBytes = std::exchange(other.FBytes, 0);
  }
  return *this;
}

void TDecompressionBudget::THold::Reset() noexcept {
  if (FBudget != nullptr) FBudget->Give(FBytes);
  FBudget = nullptr;
  FBytes = 0;
}

TDecompressionBudget::THold TDecompressionBudget::Take(std::size_t bytes, std::chrono::milliseconds wait) {
  std::unique_lock lock(FLock);
  // Checked before waiting: no number of ended holds could make such a block fit, so it fails at
  // once.
  if (bytes > FLimit) {
    throw EError("a compressed block declares " + std::to_string(bytes) +
                 " bytes, more than the server holds decompressed at one time (" + std::to_string(FLimit) +
                 " bytes, MaxInFlight)");
  }
  // The predicate checks the limit again because SetLimit may lower it during the wait.
  // Subtracting instead of adding avoids overflow: with limit 100 and 70 in use, 30 fits and 31
  // waits.
  const bool fits = FFreed.wait_for(lock, wait, [&] { return bytes <= FLimit && FInUse <= FLimit - bytes; });
  if (!fits) {
    throw EError("the server holds " + std::to_string(FInUse) + " decompressed bytes of other connections and " +
                 "has no room for " + std::to_string(bytes) + " more (MaxInFlight " + std::to_string(FLimit) + ")");
  }
  FInUse += bytes;
  return THold(this, bytes);
}

void TDecompressionBudget::Give(std::size_t bytes) noexcept {
  {
    std::lock_guard lock(FLock);
    FInUse -= bytes;
  }
  FFreed.notify_all();
}

void TDecompressionBudget::SetLimit(std::size_t limit) {
  {
    std::lock_guard lock(FLock);
    FLimit = limit;
  }
  FFreed.notify_all();
}

std::size_t TDecompressionBudget::Limit() {
  std::lock_guard lock(FLock);
  return FLimit;
}

std::size_t TDecompressionBudget::InUse() {
  std::lock_guard lock(FLock);
  return FInUse;
}

TDecompressionBudget& TDecompressionBudget::Process() {
  static TDecompressionBudget budget;
  return budget;
}

}  // namespace ss::intercept
