// TDecompressionBudget: the bytes that incoming compressed blocks may hold
// decompressed at one time, across every connection of the process, so that
// many connections each sending a block that expands well cannot together
// exhaust the server's memory.
//
// A codec takes a hold (THold) for a block's declared size before it makes
// room for the block, and keeps it until the block has been served (its
// next block in either direction, or its end). When the budget cannot hold
// the block, Take waits for holds to end, up to the wait given, then raises
// EError; a block larger than the whole budget is refused at once.
//
// Process() is the one budget of the plugin library, shared by every
// connection. Every method may be called from any thread; a THold belongs to
// the thread of its codec.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace ss::intercept {

class TDecompressionBudget {
 public:
  static constexpr std::size_t kDefaultLimit = 128u * 1024 * 1024;  // bytes
  static constexpr std::chrono::milliseconds kDefaultWait{5000};

  // The bytes one block holds from the budget; ends its hold when destroyed
  // or reset. Moves, does not copy.
  class THold {
   public:
    THold() noexcept = default;
    THold(THold&& other) noexcept;
    THold& operator=(THold&& other) noexcept;
    ~THold() { Reset(); }
    void Reset() noexcept;
    std::size_t Bytes() const noexcept { return FBytes; }

   private:
    friend class TDecompressionBudget;
    THold(TDecompressionBudget* budget, std::size_t bytes) noexcept : FBudget(budget), FBytes(bytes) {}
    TDecompressionBudget* FBudget = nullptr;
    std::size_t FBytes = 0;
  };

  explicit TDecompressionBudget(std::size_t limit = kDefaultLimit) noexcept : FLimit(limit) {}
  TDecompressionBudget(const TDecompressionBudget&) = delete;
  TDecompressionBudget& operator=(const TDecompressionBudget&) = delete;

  // Holds bytes, waiting up to wait for others' holds to end. Raises EError
  // when the bytes exceed the limit or do not fit in time.
  THold Take(std::size_t bytes, std::chrono::milliseconds wait);
  // Changes the limit; holds already taken stay.
  void SetLimit(std::size_t limit);
  std::size_t Limit();
  std::size_t InUse();

  static TDecompressionBudget& Process();

 private:
  void Give(std::size_t bytes) noexcept;

  std::mutex FLock;
  std::condition_variable FFreed;  // signalled when a hold ends or the limit grows
  std::size_t FLimit;              // guarded by FLock
  std::size_t FInUse = 0;          // guarded by FLock
};

}  // namespace ss::intercept
