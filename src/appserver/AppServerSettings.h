// TAppServerSettings: what every operationLayer object of the process
// shares: where the site database is, how the credentials are read, where
// failures nobody waits for are reported, and the interval of the connection
// watch (2000 ms; tests shorten it). Built once by the COM server part at
// start and read, never changed, by the objects' threads.
//
// TObjectCounter: the server's count of live COM objects (ObjectCount),
// changed with interlocked increments and decrements from any thread. In
// automation mode it also holds the server process's reference count
// (CoAddRefServerProcess / CoReleaseServerProcess). When a decrement leaves
// no object it runs the last-release step given at construction (in
// automation mode: quit the main thread's message loop), on the thread of
// that decrement.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "appserver/DatabaseCredentials.h"
#include "platform/com/ComTypes.h"
#include "platform/sys/OperatorNotice.h"

namespace ss::appserver {

inline constexpr std::chrono::milliseconds kConnectionWatchInterval{2000};

struct TAppServerSettings {
  std::string ProgramFolder;  // the site database is ProgramFolder/data/rivoredaz.fdb
  std::function<TDatabaseCredentials()> ReadCredentials = ReadDatabaseCredentials;
  std::shared_ptr<sys::IOperatorNotice> ErrorReport = std::make_shared<sys::TStderrOperatorNotice>();
  std::chrono::milliseconds WatchInterval = kConnectionWatchInterval;
};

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
