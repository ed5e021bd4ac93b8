// The serving tests' fixture: a fresh machine root with the in-process test
// classes registered, the test thread bound as the main thread with its COM
// apartment, the plain console and error report, a clock the test moves by
// hand, and verbs to make, open and watch ports.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dispatch/ConnectionRows.h"
#include "dispatch/ServingClock.h"
#include "dispatch/SocketDispatcher.h"
#include "platform/comrt/Synchronize.h"
#include "support/ScriptedNotice.h"
#include "support/TempSysRoot.h"
#include "support/WireClient.h"

namespace ss::dispatch::test {

using testing::CreateRequest;
using testing::InvokeRequest;
using testing::LookupRequest;
using testing::ReadValues;
using testing::ReleaseRequest;
using testing::ServeFor;
using testing::ServeUntil;
using testing::TBytes;
using testing::TFrame;
using testing::TPayloadWriter;
using testing::TWireValue;

// The serving tests' client: its waits serve the test thread's queue, where
// the connection threads' synchronised calls arrive.
class TTestClient : public testing::TWireClient {
 public:
  explicit TTestClient(std::uint16_t port) : TWireClient(port, testing::TWaitMode::ServeMessages) {}
};

// A clock that moves only when the test says so; idle tests every few
// milliseconds. Time passing moves both clocks; a step of the wall clock (a
// correction, a daylight-saving change) moves the local time alone.
class TManualServingClock final : public IServingClock {
 public:
  static constexpr com::DATE kMinute = 1.0 / (24 * 60);

  TimePoint Now() const override {
    std::lock_guard lock(FLock);
    return FTick;
  }
  com::DATE LocalNow() const override {
    std::lock_guard lock(FLock);
    return FNow;
  }
  com::DWORD IdleWaitMs() const override { return 5; }
  void AdvanceMinutes(double minutes) {
    std::lock_guard lock(FLock);
    FNow += minutes * kMinute;
    FTick += std::chrono::duration_cast<TTick::duration>(std::chrono::duration<double, std::ratio<60>>(minutes));
  }
  void StepWallClockMinutes(double minutes) {
    std::lock_guard lock(FLock);
    FNow += minutes * kMinute;
  }

 private:
  mutable std::mutex FLock;
  com::DATE FNow = 45000.5;  // 2023-03-15 12:00
  TTick FTick = TTick(std::chrono::hours(1));
};

class ServingFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  TServingContext Context() { return TServingContext{&FRows, &FErrors, FClock}; }
  // A dispatcher on a port the system chooses, opened.
  TSocketDispatcher& OpenPort(int threadCacheSize = 10, int timeoutMinutes = 0);
  // Serves until the console shows count rows.
  bool WaitForRows(int count);

  ss::testing::TTempSysRoot FRoot;
  std::unique_ptr<com::TMainThreadBinding> FMainThread;
  TConnectionRows FRows;
  ss::testing::TScriptedNotice FErrors;  // the serving core asks nothing: a box fails the test
  std::shared_ptr<TManualServingClock> FClock = std::make_shared<TManualServingClock>();
  std::vector<std::unique_ptr<TSocketDispatcher>> FPorts;
};

}  // namespace ss::dispatch::test
