// The watchdog's keep-alive pings: when Beat sends (a fake clock), that they
// reach systemd's notification socket, and that they stop while the loop
// that beats is held and come back when it runs again.
#include "platform/service/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "NotifySocket.h"
#include "platform/comrt/Event.h"
#include "platform/comrt/MessageQueue.h"

namespace ss::service {
namespace {

using namespace std::chrono_literals;
using TTime = std::chrono::steady_clock::time_point;

TEST(WatchdogTest, BeatPingsAtMostEveryQuarterInterval) {
  TTime now{};
  std::vector<std::string> sent;
  TWatchdog watchdog(std::chrono::seconds(40), [&] { return now; }, [&](const std::string& m) { sent.push_back(m); });
  EXPECT_EQ(watchdog.BeatInterval(), 20s);
  const struct {
    std::chrono::seconds At;
    bool Pings;
  } beats[] = {{0s, true}, {1s, false}, {9s, false}, {10s, true}, {19s, false}, {40s, true}, {41s, false}};
  for (const auto& beat : beats) {
    now = TTime{} + beat.At;
    EXPECT_EQ(watchdog.Beat(), beat.Pings) << beat.At.count() << " s";
  }
  EXPECT_EQ(sent, std::vector<std::string>(3, "WATCHDOG=1"));
}

TEST(WatchdogTest, OffWithoutAnIntervalFromSystemd) {
  ::unsetenv("WATCHDOG_USEC");
  EXPECT_EQ(TWatchdog::ExpectedInterval().count(), 0);
  TWatchdog off(TWatchdog::ExpectedInterval(), {}, [](const std::string&) { FAIL() << "pinged"; });
  EXPECT_FALSE(off.Enabled());
  EXPECT_FALSE(off.Beat());
  ::setenv("WATCHDOG_USEC", "200000", 1);
  EXPECT_EQ(TWatchdog::ExpectedInterval(), 200ms);
  ::unsetenv("WATCHDOG_USEC");
}

// A thread's message loop beats from a timer, as the program's main loop
// does. While a task holds the loop, no ping goes out however long it holds;
// once it lets go, the pings come again.
TEST(WatchdogTest, PingsStopWhileTheLoopIsHeld) {
  ss::testing::TNotifySocket notify;
  TWatchdog watchdog(100ms);
  std::shared_ptr<com::TMessageQueue> queue;
  com::TEvent ready, held, release;
  std::atomic<bool> stop{false};
  std::thread loop([&] {
    queue = com::TMessageQueue::Current();
    queue->SetTimer(0, static_cast<com::UINT>(watchdog.BeatInterval().count()), [&](com::UINT_PTR) { watchdog.Beat(); });
    ready.Set();
    com::MSG message;
    while (!stop && queue->Get(message)) com::TMessageQueue::Dispatch(message);
  });
  ready.Wait(20000);
  ASSERT_TRUE(notify.Receive(20s).has_value());  // pinging

  struct THold final : com::TMessageTask {
    com::TEvent& Held;
    com::TEvent& Release;
    THold(com::TEvent& h, com::TEvent& r) : Held(h), Release(r) {}
    void Run() noexcept override {
      Held.Set();
      Release.Wait(60000);
    }
  };
  queue->PostTask(std::make_shared<THold>(held, release));
  ASSERT_TRUE(held.Wait(20000));
  while (notify.Receive(0ms)) {
  }  // what was sent before the hold
  // Several intervals: a loop that ran would have pinged more than once.
  EXPECT_FALSE(notify.Receive(500ms).has_value()) << "a ping while the loop was held";
  release.Set();
  EXPECT_TRUE(notify.Receive(20s).has_value()) << "no ping after the loop ran again";

  stop = true;
  queue->PostQuit(0);
  loop.join();
}

}  // namespace
}  // namespace ss::service
