// TReplyBudget: the process's allowance for bytes of replies built and not
// yet sent. A reply's frame buffer is charged to it as it grows past
// kFreeBytes (TMemoryStream::ChargeTo) and gives its charge back when it
// goes, after its last byte was written to the socket or its connection
// ended. Past the limit a large reply waits for room, at most the wait given
// at construction, and then fails with kNoRoomForReply; its request is
// answered with that error and the connection goes on. Replies that stay
// within kFreeBytes are never charged, so small calls are served whatever
// the large ones hold.
//
// One instance serves the whole process (Process()); tests make their own
// with a short wait. Thread-safe: every connection thread charges the same
// budget.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace ss::protocol {

// The failure of a large reply that found no room within the wait.
inline constexpr const char* kNoRoomForReply =
    "The server is short of room for large replies now (%lld MiB of replies wait for their clients); "
    "try again later";
// The failure of a reply larger than the whole allowance.
inline constexpr const char* kReplyLargerThanBudget =
    "This reply needs %lld MiB, more than the %lld MiB the server allows for replies in flight";

class TReplyBudget {
 public:
  // Bytes of a buffer that are never charged.
  static constexpr std::int64_t kFreeBytes = 256 * 1024;
  // The allowance when the settings give none: 1 GiB.
  static constexpr std::int64_t kDefaultLimit = std::int64_t{1} << 30;
  // How long a large reply waits for room before it fails.
  static constexpr std::chrono::milliseconds kDefaultWait{5'000};
  // No limit at all.
  static constexpr std::int64_t kUnlimited = 0;

  explicit TReplyBudget(std::int64_t limitBytes = kDefaultLimit, std::chrono::milliseconds wait = kDefaultWait);
  TReplyBudget(const TReplyBudget&) = delete;
  TReplyBudget& operator=(const TReplyBudget&) = delete;

  // The one budget of the process.
  static const std::shared_ptr<TReplyBudget>& Process();

  // kUnlimited (0) or a positive number of bytes; negative reads as the
  // default. Charges already taken stay; replies waiting look again.
  void SetLimit(std::int64_t bytes);
  std::int64_t Limit() const;
  // Bytes charged now.
  std::int64_t InUse() const;

  // Charges bytes (> 0), waiting for room when the allowance is spent.
  // Raises EError (kNoRoomForReply, kReplyLargerThanBudget) and charges
  // nothing when none comes.
  void Acquire(std::int64_t bytes);
  void Release(std::int64_t bytes) noexcept;

 private:
  const std::chrono::milliseconds FWait;
  mutable std::mutex FLock;
  std::condition_variable FRoomFreed;
  std::int64_t FLimit;      // guarded by FLock
  std::int64_t FInUse = 0;  // guarded by FLock
};

}  // namespace ss::protocol
