// TObjectCounter: the server's count of live COM objects (ObjectCount),
// changed with interlocked increments and decrements from any thread. In
// automation mode it also holds the server process's reference count
// (CoAddRefServerProcess / CoReleaseServerProcess). When a decrement leaves
// no object it runs the last-release step given at construction (in
// automation mode: quit the main thread's message loop), on the thread of
// that decrement.
//
// Every operationLayer object counts itself here (created, destroyed); the
// COM server part makes the counter with its last-release step and reads
// the count.
#pragma once

#include <atomic>
#include <functional>
#include <utility>

#include "platform/com/ComTypes.h"

namespace ss::appserver {

class TObjectCounter {
 public:
  TObjectCounter(bool automation, std::function<void()> lastRelease)
      : FAutomation(automation), FLastRelease(std::move(lastRelease)) {}
  TObjectCounter(const TObjectCounter&) = delete;
  TObjectCounter& operator=(const TObjectCounter&) = delete;

  void Created();
  void Destroyed();
  com::LONG Count() const noexcept { return FCount.load(std::memory_order_acquire); }

 private:
  const bool FAutomation;
  const std::function<void()> FLastRelease;
  std::atomic<com::LONG> FCount{0};
};

}  // namespace ss::appserver
