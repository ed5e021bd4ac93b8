// Message queues: order, filters, quit, timers on their own thread, the
// combined wait, thread messages, the outside-loop descriptor, closing.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "ComTestSupport.h"
#include "platform/comrt/Clock.h"
#include "platform/comrt/Event.h"
#include "platform/comrt/MessageQueue.h"

namespace ss::com {
namespace {

using namespace std::chrono_literals;

// A task that counts what happened to it.
class TCountingTask final : public TMessageTask {
 public:
  // Let a test tell a task that was run apart from one that was dropped, because its queue closed
  // or its tag was withdrawn.
  std::atomic<int> Runs{0};
  std::atomic<int> Abandons{0};
  void Run() noexcept override { ++Runs; }
  void Abandon() noexcept override { ++Abandons; }
};

// A pipe whose read end can be made ready.
class TPipe {
 public:
  // pipe fills FFds with the read end at [0] and the write end at [1].
  TPipe() { EXPECT_EQ(pipe(FFds), 0); }
  ~TPipe() {
    close(FFds[0]);
    close(FFds[1]);
  }
  int ReadEnd() const { return FFds[0]; }
  // Nothing ever reads the byte, so the read end stays readable for the rest of the pipe's life.
  void MakeReady() { EXPECT_EQ(write(FFds[1], "x", 1), 1); }

 private:
  int FFds[2];
};

// poll answers the count of ready descriptors, so 1 means fd became readable within timeoutMs. A
// timeout (0) or an error (-1) both give false.
bool IsReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeoutMs) == 1;
}

// A range filter takes the first matching message and leaves the others in their order. A range of
// 0 to 0 means no filter, and PM_NOREMOVE leaves the message in place.
TEST(MessageQueueTest, PostedMessagesComeOutInOrderAndFiltersSkipOthers) {
  auto queue = TMessageQueue::Current();
  ASSERT_TRUE(queue->Post(WM_USER + 1, 10, 0));
  ASSERT_TRUE(queue->Post(WM_APP + 1, 20, 0));
  ASSERT_TRUE(queue->Post(WM_USER + 2, 30, 0));

  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, WM_APP, WM_APP + 10, PM_NOREMOVE));
  EXPECT_EQ(msg.wParam, 20u);
  ASSERT_TRUE(PeekMessage(&msg, WM_APP, WM_APP + 10, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 20u);
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 10u);
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 30u);
  EXPECT_FALSE(PeekMessage(&msg, 0, 0, PM_REMOVE));
}

// A thread has a queue once it has looked at it (the platform's idiom).
void MakeQueue() {
  MSG msg;
  // PM_NOREMOVE with a one-message range takes nothing; the only effect wanted is that the queue
  // exists.
  PeekMessage(&msg, WM_USER, WM_USER, PM_NOREMOVE);
}

TEST(MessageQueueTest, GetMessageAnswersFalseForQuitAfterEarlierMessages) {
  MakeQueue();
  ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), WM_USER, 1, 2));
  // The quit comes out after the earlier WM_USER. GetMessage answers false for it and fills msg
  // with WM_QUIT, carrying the exit code 3 in wParam.
  PostQuitMessage(3);
  MSG msg;
  ASSERT_TRUE(GetMessage(&msg));
  EXPECT_EQ(msg.message, WM_USER);
  EXPECT_EQ(msg.lParam, 2);
  EXPECT_FALSE(GetMessage(&msg));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
}

TEST(MessageQueueTest, PostThreadMessageReachesALiveThreadOnly) {
  std::atomic<UINT> got{0};
  TEvent ready;
  DWORD id = 0;
  std::thread worker([&] {
    id = GetCurrentThreadId();
    // The queue is created before ready is set, so the posts below find it. Once the thread has
    // ended, posting to its id fails.
    TMessageQueue::Current();
    ready.Set();
    MSG msg;
    while (GetMessage(&msg)) got = msg.message;
  });
  ready.Wait(INFINITE);
  EXPECT_TRUE(PostThreadMessage(id, WM_USER + 7, 0, 0));
  EXPECT_TRUE(PostThreadMessage(id, WM_QUIT, 0, 0));
  worker.join();
  EXPECT_EQ(got.load(), WM_USER + 7);
  EXPECT_FALSE(PostThreadMessage(id, WM_USER, 0, 0));
}

TEST(MessageQueueTest, TimerFiresOnTheThreadThatSetItUntilKilled) {
  std::atomic<DWORD> firedOn{0};
  std::atomic<int> fired{0};
  DWORD ownerId = 0;
  std::thread owner([&] {
    ownerId = GetCurrentThreadId();
    const UINT_PTR id = SetTimer(0, 10, [&](UINT_PTR) {
      firedOn = GetCurrentThreadId();
      // The callback runs through DispatchMessage on the owner thread; the third tick posts quit,
      // which ends the loop.
      if (++fired == 3) PostQuitMessage(0);
    });
    EXPECT_NE(id, 0u);
    MSG msg;
    while (GetMessage(&msg)) DispatchMessage(&msg);
    // KillTimer succeeds once; a second kill of the same id finds nothing.
    EXPECT_TRUE(KillTimer(id));
    EXPECT_FALSE(KillTimer(id));
  });
  owner.join();
  EXPECT_EQ(fired.load(), 3);
  EXPECT_EQ(firedOn.load(), ownerId);
}

TEST(MessageQueueTest, TimerRunsOnAnInjectedClock) {
  auto clock = std::make_shared<TManualClock>();
  std::thread owner([&] {
    auto queue = TMessageQueue::Current();
    queue->SetClock(clock);
    int ticks = 0;
    queue->SetTimer(5, 2000, [&](UINT_PTR id) {
      EXPECT_EQ(id, 5u);
      ++ticks;
    });
    MSG msg;
    EXPECT_FALSE(queue->Peek(msg, 0, 0, PM_REMOVE));
    // With the injected clock, the timer is not due at 1999 ms and becomes due at exactly 2000 ms.
    // After it is dispatched, the next tick is due at 4000 ms.
    clock->Advance(1999ms);
    EXPECT_FALSE(queue->Peek(msg, 0, 0, PM_REMOVE));
    clock->Advance(1ms);
    ASSERT_TRUE(queue->Peek(msg, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_TIMER);
    EXPECT_EQ(msg.wParam, 5u);
    DispatchMessage(&msg);
    EXPECT_EQ(ticks, 1);
    // Not due again until a whole interval has passed.
    EXPECT_FALSE(queue->Peek(msg, 0, 0, PM_REMOVE));
    clock->Advance(2000ms);
    EXPECT_TRUE(queue->Peek(msg, WM_TIMER, WM_TIMER, PM_REMOVE));
  });
  owner.join();
}

TEST(MessageQueueTest, WaitReturnsForAReadyDescriptorFirst) {
  TPipe pipe;
  pipe.MakeReady();
  MakeQueue();
  ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), WM_USER, 0, 0));
  pollfd fds[1] = {{pipe.ReadEnd(), POLLIN, 0}};
  // Both the pipe and a message are ready, and WAIT_OBJECT_0 shows that descriptors are checked
  // before the queue.
  EXPECT_EQ(MsgWaitForMultipleObjects(fds, 1000), WAIT_OBJECT_0);
  EXPECT_TRUE(fds[0].revents & POLLIN);
  MSG msg;
  // Drains the posted message, so it does not stay in this thread's queue for later tests run on
  // the same thread.
  while (PeekMessage(&msg, 0, 0, PM_REMOVE)) {
  }
}

TEST(MessageQueueTest, WaitReturnsForAMessagePostedByAnotherThread) {
  TPipe pipe;
  const DWORD me = GetCurrentThreadId();
  // The queue is created before the poster starts. Index WAIT_OBJECT_0 + 1 is one past the single
  // descriptor, which is the queue's slot.
  TMessageQueue::Current();
  std::thread poster([me] { PostThreadMessage(me, WM_USER + 3, 0, 0); });
  pollfd fds[1] = {{pipe.ReadEnd(), POLLIN, 0}};
  EXPECT_EQ(MsgWaitForMultipleObjects(fds, INFINITE), WAIT_OBJECT_0 + 1);
  poster.join();
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 3);
}

TEST(MessageQueueTest, WaitTimesOutWhenNothingHappens) {
  TPipe pipe;
  pollfd fds[1] = {{pipe.ReadEnd(), POLLIN, 0}};
  EXPECT_EQ(MsgWaitForMultipleObjects(fds, 20), WAIT_TIMEOUT);
  // With no descriptors and a zero timeout, the wait returns at once.
  EXPECT_EQ(MsgWaitForMultipleObjects({}, 0), WAIT_TIMEOUT);
}

TEST(MessageQueueTest, WaitCountsADueTimerAsAMessage) {
  std::thread owner([] {
    // With no descriptors, the queue's slot is index 0, so a due timer gives WAIT_OBJECT_0. It
    // runs on its own thread, so the timer ends with that thread.
    SetTimer(1, 10, {});
    EXPECT_EQ(MsgWaitForMultipleObjects({}, 5000), WAIT_OBJECT_0);
    MSG msg;
    ASSERT_TRUE(PeekMessage(&msg, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_TIMER);
  });
  owner.join();
}

TEST(MessageQueueTest, OutsideLoopDescriptorFollowsPendingMessagesAndTimers) {
  std::thread owner([] {
    auto queue = TMessageQueue::Current();
    const int fd = queue->WakeDescriptor();
    EXPECT_FALSE(IsReadable(fd, 0));
    auto task = std::make_shared<TCountingTask>();
    queue->PostTask(task);
    queue->Post(WM_USER, 1, 0);
    // The wake descriptor is readable while a task or message is pending.
    EXPECT_TRUE(IsReadable(fd, 0));
    std::vector<UINT> others;
    // ServePending runs tasks itself and hands other messages to the callback; afterwards the
    // descriptor is quiet again. It answers true until it meets a quit, then false.
    EXPECT_TRUE(queue->ServePending([&](const MSG& m) { others.push_back(m.message); }));
    EXPECT_EQ(task->Runs.load(), 1);
    EXPECT_EQ(others, std::vector<UINT>{WM_USER});
    EXPECT_FALSE(IsReadable(fd, 0));

    std::atomic<int> ticks{0};
    queue->SetTimer(0, 10, [&](UINT_PTR) { ++ticks; });
    EXPECT_TRUE(IsReadable(fd, 5000));
    EXPECT_TRUE(queue->ServePending());
    EXPECT_EQ(ticks.load(), 1);

    queue->PostQuit(0);
    EXPECT_TRUE(IsReadable(fd, 0));
    EXPECT_FALSE(queue->ServePending());
  });
  owner.join();
}

TEST(MessageQueueTest, ClosingAbandonsPendingTasksAndRefusesNewOnes) {
  auto task = std::make_shared<TCountingTask>();
  std::shared_ptr<TMessageQueue> queue;
  std::thread owner([&] { queue = TMessageQueue::Current(); });
  owner.join();  // the thread's end closes its queue
  // Once its thread has ended, the queue refuses both tasks and messages.
  EXPECT_TRUE(queue->IsClosed());
  EXPECT_FALSE(queue->PostTask(task));
  EXPECT_FALSE(queue->Post(WM_USER, 0, 0));

  std::thread second([&] {
    auto mine = TMessageQueue::Current();
    // This task is posted and then abandoned by Close without running, so across both threads it
    // counts one abandon and no runs.
    mine->PostTask(task);
    mine->Close();
  });
  second.join();
  EXPECT_EQ(task->Runs.load(), 0);
  EXPECT_EQ(task->Abandons.load(), 1);
}

TEST(MessageQueueTest, TasksAreWithdrawnByTag) {
  auto queue = TMessageQueue::Current();
  auto mine = std::make_shared<TCountingTask>();
  auto other = std::make_shared<TCountingTask>();
  int tag = 0;
  mine->Tag = &tag;
  queue->PostTask(mine);
  queue->PostTask(other);
  // Only tasks whose Tag equals &tag are withdrawn (1 here); RunPendingTasks then runs the one
  // that is left.
  EXPECT_EQ(queue->AbandonTasks(&tag), 1u);
  EXPECT_EQ(queue->RunPendingTasks(), 1u);
  EXPECT_EQ(mine->Abandons.load(), 1);
  EXPECT_EQ(other->Runs.load(), 1);
}

}  // namespace
}  // namespace ss::com
