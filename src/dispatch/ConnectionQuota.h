// TConnectionQuota: how many connections one scope (the whole process, or one
// port) serves at once, against a cap. The accept thread takes a place for
// each connection before it is served and the port gives it back when the
// connection's socket is freed; a connection that finds no place is refused
// (TServerSocket).
//
// One instance serves the whole process (Process()); each port keeps its own
// for its cap. Thread-safe: every accept thread and every connection end of
// every port may use the same quota.
#pragma once

#include <memory>
#include <mutex>

namespace ss::dispatch {

class TConnectionQuota {
 public:
  // No cap at all.
  static constexpr int kUncapped = 0;

  explicit TConnectionQuota(int cap = kUncapped) noexcept : FCap(cap < 0 ? kUncapped : cap) {}
  TConnectionQuota(const TConnectionQuota&) = delete;
  TConnectionQuota& operator=(const TConnectionQuota&) = delete;

  // The quota of the process, every port's connections together.
  static const std::shared_ptr<TConnectionQuota>& Process();

  // kUncapped (0) or a positive count; negative reads as kUncapped. Places
  // already taken stay taken when the cap is lowered.
  void SetCap(int cap) noexcept;
  int Cap() const noexcept;
  // Places taken now.
  int InUse() const noexcept;

  // Takes a place; false, taking none, when the cap is reached.
  bool TryTake() noexcept;
  // Gives back places taken earlier.
  void Give(int count = 1) noexcept;

 private:
  mutable std::mutex FLock;
  int FCap;        // guarded by FLock
  int FInUse = 0;  // guarded by FLock
};

}  // namespace ss::dispatch
