// Synchronised calls to the main thread and main-thread waits that keep
// serving them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/base/Errors.h"
#include "platform/comrt/Synchronize.h"

namespace ss::com {
namespace {

class SynchronizeTest : public ::testing::Test {
 protected:
  TMainThreadBinding FMain;  // the test's thread is the main thread
  const DWORD FMainId = GetCurrentThreadId();
};

TEST_F(SynchronizeTest, TheFunctionRunsOnTheMainThreadWhileTheCallerWaits) {
  std::atomic<DWORD> ranOn{0};
  TEvent done;
  std::thread worker([&] {
    Synchronize([&] { ranOn = GetCurrentThreadId(); });
    done.Set();
  });
  EXPECT_TRUE(WaitForEventServing(done, 5000));
  worker.join();
  EXPECT_EQ(ranOn.load(), FMainId);
}

TEST_F(SynchronizeTest, AnExceptionOnTheMainThreadIsRaisedInTheCaller) {
  TEvent done;
  std::string caught;
  std::thread worker([&] {
    try {
      Synchronize([] { throw ESocketConnectionError("peer went away"); });
    } catch (const ESocketConnectionError& e) {
      caught = e.what();
    }
    done.Set();
  });
  JoinServing(worker, done);
  EXPECT_EQ(caught, "peer went away");
}

TEST_F(SynchronizeTest, OnTheMainThreadItselfTheFunctionRunsAtOnce) {
  DWORD ranOn = 0;
  Synchronize([&] { ranOn = GetCurrentThreadId(); });
  EXPECT_EQ(ranOn, FMainId);
  EXPECT_TRUE(IsMainThread());
}

TEST_F(SynchronizeTest, AMainThreadWaitingForAThreadServesItsLastSynchronisedCall) {
  // Like a port closing: the main thread waits for a connection thread that
  // withdraws its row by a synchronised call as its last act.
  std::vector<int> rows = {1, 2, 3};
  TEvent ended;
  std::thread connection([&] {
    Synchronize([&] { rows.pop_back(); });
    Synchronize([&] { rows.pop_back(); });
    ended.Set();
  });
  JoinServing(connection, ended);
  EXPECT_EQ(rows, std::vector<int>{1});
}

TEST_F(SynchronizeTest, AWaitThatTimesOutSaysSo) {
  TEvent never;
  EXPECT_FALSE(WaitForEventServing(never, 20));
}

TEST_F(SynchronizeTest, WithoutAMainThreadACallFails) {
  UnbindMainThread();
  std::thread worker([] { EXPECT_THROW(Synchronize([] {}), EError); });
  worker.join();
  BindMainThread();
}

TEST_F(SynchronizeTest, UnbindingAbandonsPendingCalls) {
  std::atomic<bool> failed{false};
  std::atomic<bool> ran{false};
  std::thread worker([&] {
    try {
      Synchronize([&] { ran = true; });
    } catch (const EError&) {
      failed = true;
    }
  });
  // The main thread does not serve; wait until the call sits in its queue.
  auto queue = TMessageQueue::Current();
  EXPECT_TRUE(queue->WaitForTask(10000)) << "the call never reached the main thread's queue";
  UnbindMainThread();
  worker.join();
  EXPECT_TRUE(failed.load());
  EXPECT_FALSE(ran.load());
  BindMainThread();
}

TEST_F(SynchronizeTest, ASecondLiveMainThreadIsRefused) {
  std::thread other([] { EXPECT_THROW(BindMainThread(), EError); });
  other.join();
}

}  // namespace
}  // namespace ss::com
