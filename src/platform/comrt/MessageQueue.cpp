/*
 * Implements a per-thread message queue in the style of thread queues. Any thread posts plain
 * messages, tasks or a quit request under FLock, while the owning thread peeks, gets, dispatches
 * and waits. Current makes each thread's queue on first use and registers it by thread id for
 * ForThread, and the queue is closed when the thread ends, abandoning unrun tasks. Timers are not
 * queued; Peek produces WM_TIMER from whichever timer is due. Waiters sleep on a condition
 * variable or in poll on an internal eventfd, and SignalLocked wakes both; WakeDescriptor adds an
 * epoll descriptor that mirrors pending work for outside loops.
 */
#include "platform/comrt/MessageQueue.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>

#include "platform/base/Errors.h"

namespace ss::com {
namespace {

using SteadyClock = std::chrono::steady_clock;

void SignalFd(int fd) {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(fd, &one, sizeof one);
}

void DrainFd(int fd) {
  std::uint64_t value = 0;
  [[maybe_unused]] const ssize_t got = read(fd, &value, sizeof value);
}

int MakeEventFd() {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) throw EError(std::string("Cannot create a message queue: ") + std::strerror(errno));
  return fd;
}

bool InFilter(UINT message, UINT filterMin, UINT filterMax) {
  // A filter of 0 and 0 accepts every message; otherwise the range is inclusive at both ends.
  if (filterMin == 0 && filterMax == 0) return true;
  return message >= filterMin && message <= filterMax;
}

// Milliseconds from now until `until`, rounded up, for poll(); -1 for never.
int PollTimeout(SteadyClock::time_point until) {
  if (until == SteadyClock::time_point::max()) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - SteadyClock::now()).count();
  if (left <= 0) return 0;
  // The value is capped at 2^30 ms so it fits poll's int argument.
  return static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Live queues by thread id, for PostThreadMessage.
class TQueueDirectory {
 public:
  static TQueueDirectory& Instance() {
    static TQueueDirectory directory;
    return directory;
  }
  void Add(DWORD threadId, const std::shared_ptr<TMessageQueue>& queue) {
    std::lock_guard lock(FLock);
    FQueues[threadId] = queue;
  }
  void Remove(DWORD threadId) {
    std::lock_guard lock(FLock);
    FQueues.erase(threadId);
  }
  std::shared_ptr<TMessageQueue> Find(DWORD threadId) {
    std::lock_guard lock(FLock);
    auto it = FQueues.find(threadId);
    return it == FQueues.end() ? nullptr : it->second.lock();
  }

 private:
  std::mutex FLock;
  // Weak pointers keep the directory from holding a queue alive, so Find answers null for an
  // unknown thread or a destroyed queue.
  std::unordered_map<DWORD, std::weak_ptr<TMessageQueue>> FQueues;
};

}  // namespace

// Owns the calling thread's queue and closes it when the thread ends.
class TQueueHolder {
 public:
  // Runs at thread exit. Unregistering stops the queue from being found, and Close refuses later
  // posts and abandons unrun tasks, though other holders may keep the object.
  ~TQueueHolder() {
    if (!FQueue) return;
    TQueueDirectory::Instance().Remove(FQueue->ThreadId());
    FQueue->Close();
  }
  const std::shared_ptr<TMessageQueue>& Get() {
    if (!FQueue) {
      // The queue is made on first use, so a thread that never asks for it has none and is not in
      // the directory.
      FQueue.reset(new TMessageQueue(GetCurrentThreadId()));
      TQueueDirectory::Instance().Add(FQueue->ThreadId(), FQueue);
    }
    return FQueue;
  }

 private:
  std::shared_ptr<TMessageQueue> FQueue;
};

namespace {
thread_local TQueueHolder tQueue;
}

DWORD GetCurrentThreadId() { return static_cast<DWORD>(gettid()); }

std::shared_ptr<TMessageQueue> TMessageQueue::Current() { return tQueue.Get(); }

std::shared_ptr<TMessageQueue> TMessageQueue::ForThread(DWORD threadId) {
  return TQueueDirectory::Instance().Find(threadId);
}

TMessageQueue::TMessageQueue(DWORD threadId)
    : FThreadId(threadId), FPollFd(MakeEventFd()), FClock(TSteadyClock::Instance()) {}

TMessageQueue::~TMessageQueue() {
  close(FPollFd);
  if (FOutsideFd >= 0) close(FOutsideFd);
  if (FNotifyFd >= 0) close(FNotifyFd);
  if (FTimerFd >= 0) close(FTimerFd);
}

bool TMessageQueue::IsOwnerThread() const noexcept { return GetCurrentThreadId() == FThreadId; }

// ---- any thread ----

bool TMessageQueue::Post(UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard lock(FLock);
  if (FClosed) return false;
  FPosted.push_back(MSG{message, wParam, lParam, nullptr, nullptr});
  SignalLocked();
  return true;
}

bool TMessageQueue::PostTask(std::shared_ptr<TMessageTask> task) {
  std::lock_guard lock(FLock);
  if (FClosed) return false;
  FPosted.push_back(MSG{WM_RUNTASK, 0, 0, std::move(task), nullptr});
  // FTaskCount counts the task entries in FPosted. Every path that removes one decrements it,
  // which lets task waits and TakeTaskLocked skip scanning.
  ++FTaskCount;
  SignalLocked();
  return true;
}

void TMessageQueue::PostQuit(int exitCode) {
  std::lock_guard lock(FLock);
  if (FClosed) return;
  // Quit is a flag, not an entry. Repeated calls keep one quit with the latest code, and Peek
  // gives it out only after every posted message that matches the filter.
  FQuitPending = true;
  FQuitCode = exitCode;
  SignalLocked();
}

void TMessageQueue::Wake() {
  std::lock_guard lock(FLock);
  // Unlike posting, Wake is not refused on a closed queue. The flag makes the next wait return
  // once as if a message came.
  FWakePending = true;
  SignalLocked();
}

std::size_t TMessageQueue::AbandonTasks(const void* tag) {
  std::vector<std::shared_ptr<TMessageTask>> withdrawn;
  {
    std::lock_guard lock(FLock);
    for (auto it = FPosted.begin(); it != FPosted.end();) {
      if (it->Task && it->Task->Tag == tag) {
        withdrawn.push_back(std::move(it->Task));
        it = FPosted.erase(it);
        --FTaskCount;
      } else {
        ++it;
      }
    }
    UpdateOutsideLocked();
  }
  // Abandon runs after the lock is released, so a task may call back into the queue from it.
  for (auto& task : withdrawn) task->Abandon();
  return withdrawn.size();
}

void TMessageQueue::Close() {
  std::deque<MSG> dropped;
  {
    std::lock_guard lock(FLock);
    if (FClosed) return;
    FClosed = true;
    // Entries are taken out under the lock and their tasks are abandoned outside it, and a second
    // Close returns at once.
    dropped.swap(FPosted);
    FTaskCount = 0;
    FQuitPending = false;
    FTimers.clear();
    UpdateOutsideLocked();
  }
  for (auto& msg : dropped) {
    if (msg.Task) msg.Task->Abandon();
  }
}

bool TMessageQueue::IsClosed() const {
  std::lock_guard lock(FLock);
  return FClosed;
}

void TMessageQueue::SetClock(std::shared_ptr<IClock> clock) {
  std::lock_guard lock(FLock);
  // Null restores the steady clock. The signal makes waiters recompute timer deadlines against the
  // new clock.
  FClock = clock ? std::move(clock) : TSteadyClock::Instance();
  SignalLocked();
}

// ---- owner thread ----

bool TMessageQueue::Peek(MSG& msg, UINT filterMin, UINT filterMax, UINT removeFlags) {
  const bool remove = (removeFlags & PM_REMOVE) != 0;
  std::lock_guard lock(FLock);
  // Peek gives, in order, the oldest posted message in the filter, then a pending quit, then the
  // timer due earliest.
  for (auto it = FPosted.begin(); it != FPosted.end(); ++it) {
    if (!InFilter(it->message, filterMin, filterMax)) continue;
    if (remove) {
      msg = std::move(*it);
      if (msg.Task) --FTaskCount;
      FPosted.erase(it);
      UpdateOutsideLocked();
    } else {
      msg = *it;
    }
    return true;
  }
  if (FQuitPending && InFilter(WM_QUIT, filterMin, filterMax)) {
    msg = MSG{WM_QUIT, static_cast<WPARAM>(FQuitCode), 0, nullptr, nullptr};
    if (remove) {
      FQuitPending = false;
      UpdateOutsideLocked();
    }
    return true;
  }
  if (InFilter(WM_TIMER, filterMin, filterMax) && !FTimers.empty()) {
    const auto now = FClock->Now();
    TTimer* due = nullptr;
    for (auto& timer : FTimers) {
      // The strict < keeps the first of several equally due timers, in FTimers order.
      if (timer.Due <= now && (due == nullptr || timer.Due < due->Due)) due = &timer;
    }
    if (due != nullptr) {
      // The callback is shared into the message, so it stays valid even if KillTimer or SetTimer
      // replaces the timer before Dispatch.
      msg = MSG{WM_TIMER, due->Id, 0, nullptr, due->Callback};
      if (remove) {
        // The next period counts from now, so missed periods are not caught up. With an interval
        // of 100 and a due time of 1000, a peek at 1250 sets the next due time to 1350.
        due->Due = now + due->Interval;
        UpdateOutsideLocked();
      }
      return true;
    }
  }
  return false;
}

bool TMessageQueue::Get(MSG& msg, UINT filterMin, UINT filterMax) {
  for (;;) {
    if (Peek(msg, filterMin, filterMax, PM_REMOVE)) return msg.message != WM_QUIT;
    std::unique_lock lock(FLock);
    if (FClosed) {
      // A closed queue has nothing more to give; answer as for WM_QUIT.
      msg = MSG{WM_QUIT, 0, 0, nullptr, nullptr};
      return false;
    }
    // Returns once something is pending or Wake was called, and the loop then peeks again.
    WaitLocked(lock, {}, INFINITE, TWaitFor::AnyMessage);
  }
}

void TMessageQueue::Dispatch(const MSG& msg) {
  // Only tasks and timers with callbacks run here; other messages are left to the caller.
  if (msg.Task) {
    msg.Task->Run();
  } else if (msg.message == WM_TIMER && msg.TimerProc) {
    (*msg.TimerProc)(static_cast<UINT_PTR>(msg.wParam));
  }
}

// Returns WAIT_OBJECT_0 + i for ready descriptor i, WAIT_OBJECT_0 + fds.size() for a message, or
// WAIT_TIMEOUT or WAIT_FAILED.
DWORD TMessageQueue::WaitForMessages(std::span<pollfd> fds, DWORD timeoutMs) {
  std::unique_lock lock(FLock);
  return WaitLocked(lock, fds, timeoutMs, TWaitFor::AnyMessage);
}

bool TMessageQueue::WaitForTask(DWORD timeoutMs) {
  std::unique_lock lock(FLock);
  // Only queued tasks or a Wake end this wait; plain messages, quit and timers do not.
  return WaitLocked(lock, {}, timeoutMs, TWaitFor::Tasks) != WAIT_TIMEOUT;
}

DWORD TMessageQueue::WaitForTaskOrFd(int fd, DWORD timeoutMs) {
  pollfd one{fd, POLLIN, 0};
  std::unique_lock lock(FLock);
  return WaitLocked(lock, std::span<pollfd>(&one, 1), timeoutMs, TWaitFor::Tasks);
}

bool TMessageQueue::TakeTaskLocked(std::shared_ptr<TMessageTask>& task) {
  // Takes the oldest task and skips plain messages, which stay queued for Peek.
  if (FTaskCount == 0) return false;
  for (auto it = FPosted.begin(); it != FPosted.end(); ++it) {
    if (!it->Task) continue;
    task = std::move(it->Task);
    FPosted.erase(it);
    --FTaskCount;
    UpdateOutsideLocked();
    return true;
  }
  return false;
}

bool TMessageQueue::RunNextTask() {
  std::shared_ptr<TMessageTask> task;
  {
    std::lock_guard lock(FLock);
    if (!TakeTaskLocked(task)) return false;
  }
  // The task runs outside the lock, so it may post or make other queue calls.
  task->Run();
  return true;
}

std::size_t TMessageQueue::RunPendingTasks() {
  std::size_t budget;
  {
    std::lock_guard lock(FLock);
    // The budget is the task count at the start, so tasks posted by running tasks wait for the
    // next call. With 3 pending, one of which posts 2 more, 3 run.
    budget = FTaskCount;
  }
  std::size_t ran = 0;
  while (ran < budget && RunNextTask()) ++ran;
  return ran;
}

bool TMessageQueue::ServePending(const std::function<void(const MSG&)>& other) {
  std::size_t budget;
  {
    std::lock_guard lock(FLock);
    if (FTimerFd >= 0 && FTimerArmedFor) {
      // A fired timerfd stays readable until it is read. Forgetting the armed time forces
      // UpdateOutsideLocked to re-arm it.
      DrainFd(FTimerFd);
      FTimerArmedFor.reset();
    }
    // The budget makes messages posted during dispatch wait for the next call; the extra 1 leaves
    // room for a quit.
    budget = FPosted.size() + FTimers.size() + 1;
  }
  struct TRefresh {
    TMessageQueue* Queue;
    // Runs on every return, including on WM_QUIT and on an exception from a handler, so the
    // outside descriptor matches what is left.
    ~TRefresh() {
      std::lock_guard lock(Queue->FLock);
      Queue->UpdateOutsideLocked();
    }
  } refresh{this};
  MSG msg;
  while (budget-- > 0 && Peek(msg, 0, 0, PM_REMOVE)) {
    // Messages queued after the quit stay for later.
    if (msg.message == WM_QUIT) return false;
    if (msg.Task || msg.TimerProc) {
      Dispatch(msg);
    } else if (other) {
      other(msg);
    }
  }
  return true;
}

int TMessageQueue::WakeDescriptor() {
  std::lock_guard lock(FLock);
  if (FOutsideFd >= 0) return FOutsideFd;
  // Made once; later calls return the same epoll descriptor, and before the first call
  // UpdateOutsideLocked does nothing.
  FNotifyFd = MakeEventFd();
  FTimerFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  FOutsideFd = epoll_create1(EPOLL_CLOEXEC);
  if (FTimerFd < 0 || FOutsideFd < 0) throw EError(std::string("Cannot watch a message queue: ") + std::strerror(errno));
  epoll_event event{};
  event.events = EPOLLIN;
  epoll_ctl(FOutsideFd, EPOLL_CTL_ADD, FNotifyFd, &event);
  epoll_ctl(FOutsideFd, EPOLL_CTL_ADD, FTimerFd, &event);
  UpdateOutsideLocked();
  return FOutsideFd;
}

UINT_PTR TMessageQueue::SetTimer(UINT_PTR id, UINT elapseMs, TTimerProc proc) {
  std::lock_guard lock(FLock);
  if (FClosed) return 0;
  // Intervals below kMinimumTimerInterval are raised to it.
  const auto interval = std::chrono::milliseconds(std::max(elapseMs, kMinimumTimerInterval));
  auto callback = proc ? std::make_shared<const TTimerProc>(std::move(proc)) : nullptr;
  if (id == 0) {
    // An id of 0 asks for a fresh one, and the counter is advanced past 0 and past ids already in
    // use.
    do {
      id = FNextTimerId++;
    } while (id == 0 || std::any_of(FTimers.begin(), FTimers.end(), [id](const TTimer& t) { return t.Id == id; }));
  }
  const auto due = FClock->Now() + interval;
  auto it = std::find_if(FTimers.begin(), FTimers.end(), [id](const TTimer& t) { return t.Id == id; });
  // An existing id is replaced and restarted from now with the new interval and callback.
  if (it != FTimers.end()) {
    *it = TTimer{id, interval, due, std::move(callback)};
  } else {
    FTimers.push_back(TTimer{id, interval, due, std::move(callback)});
  }
  SignalLocked();
  return id;
}

bool TMessageQueue::KillTimer(UINT_PTR id) {
  std::lock_guard lock(FLock);
  auto it = std::find_if(FTimers.begin(), FTimers.end(), [id](const TTimer& t) { return t.Id == id; });
  // Returns false for an unknown id. A WM_TIMER that Peek has already taken still carries its
  // callback.
  if (it == FTimers.end()) return false;
  FTimers.erase(it);
  UpdateOutsideLocked();
  return true;
}

// ---- internals (FLock held) ----

bool TMessageQueue::PendingLocked(TWaitFor what, IClock::TimePoint now) const {
  // Message filters are not applied here, and for Tasks only queued tasks count.
  if (what == TWaitFor::Tasks) return FTaskCount > 0;
  if (!FPosted.empty() || FQuitPending) return true;
  return std::any_of(FTimers.begin(), FTimers.end(), [now](const TTimer& t) { return t.Due <= now; });
}

std::optional<IClock::TimePoint> TMessageQueue::NextTimerDueLocked() const {
  std::optional<IClock::TimePoint> next;
  for (const auto& timer : FTimers) {
    if (!next || timer.Due < *next) next = timer.Due;
  }
  return next;
}

void TMessageQueue::SignalLocked() {
  if (FConditionWaiters > 0) FCondition.notify_all();
  // FPollFd is written only while a waiter is inside poll and not yet signalled, so its counter
  // stays at most 1 and one read drains it.
  if (FPolling && !FPollSignalled) {
    SignalFd(FPollFd);
    FPollSignalled = true;
  }
  UpdateOutsideLocked();
}

void TMessageQueue::UpdateOutsideLocked() {
  if (FOutsideFd < 0) return;
  // The notify eventfd is signalled exactly while a posted message or quit is pending.
  const bool pending = !FPosted.empty() || FQuitPending;
  if (pending && !FNotifySignalled) {
    SignalFd(FNotifyFd);
    FNotifySignalled = true;
  } else if (!pending && FNotifySignalled) {
    DrainFd(FNotifyFd);
    FNotifySignalled = false;
  }
  const auto next = NextTimerDueLocked();
  // The timerfd is reprogrammed only when the earliest due time changes. With no timers, the
  // zeroed itimerspec disarms it.
  if (next == FTimerArmedFor) return;
  itimerspec due{};
  if (next) {
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*next - FClock->Now()).count();
    // A due time already past becomes 1 ns, because a zero it_value would disarm the timer instead
    // of firing it.
    if (left < 1) left = 1;
    due.it_value.tv_sec = static_cast<time_t>(left / 1'000'000'000);
    due.it_value.tv_nsec = static_cast<long>(left % 1'000'000'000);
  }
  timerfd_settime(FTimerFd, 0, &due, nullptr);
  FTimerArmedFor = next;
}

DWORD TMessageQueue::WaitLocked(std::unique_lock<std::mutex>& lock, std::span<pollfd> fds, DWORD timeoutMs,
                                TWaitFor what) {
  const DWORD messageResult = WAIT_OBJECT_0 + static_cast<DWORD>(fds.size());
  const auto deadline = timeoutMs == INFINITE ? SteadyClock::time_point::max()
                                              : SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  std::vector<pollfd> all;
  for (;;) {
    // A Wake is used up here and reported once as a message.
    if (FWakePending) {
      FWakePending = false;
      return messageResult;
    }
    const auto now = FClock->Now();
    const bool pending = PendingLocked(what, now);
    // With descriptors, pending work still goes through a zero time-out poll, so ready descriptors
    // are reported ahead of messages.
    if (pending && fds.empty()) return messageResult;
    // Sleep no longer than the time-out and, for message waits, the next timer.
    auto until = deadline;
    if (what == TWaitFor::AnyMessage) {
      if (const auto due = NextTimerDueLocked()) {
        // The timer's distance on the queue clock is mapped onto the steady clock used for
        // sleeping.
        const auto timerAt = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(*due - now);
        until = std::min(until, timerAt);
      }
    }
    if (fds.empty()) {
      // A zero time-out with nothing pending ends here without waiting.
      if (SteadyClock::now() >= deadline) return WAIT_TIMEOUT;
      // The count tells SignalLocked whether to notify. Spurious and timed wake-ups loop back to
      // recheck.
      ++FConditionWaiters;
      if (until == SteadyClock::time_point::max()) {
        FCondition.wait(lock);
      } else {
        FCondition.wait_until(lock, until);
      }
      --FConditionWaiters;
      continue;
    }
    all.assign(fds.begin(), fds.end());
    for (auto& fd : all) fd.revents = 0;
    all.push_back(pollfd{FPollFd, POLLIN, 0});
    const int timeout = pending ? 0 : PollTimeout(until);
    FPolling = true;
    // The lock is released during poll so other threads can post, and FPolling tells SignalLocked
    // to write FPollFd to end the poll.
    lock.unlock();
    const int ready = poll(all.data(), all.size(), timeout);
    const int error = errno;
    lock.lock();
    FPolling = false;
    if (FPollSignalled) {
      DrainFd(FPollFd);
      FPollSignalled = false;
    }
    if (ready < 0 && error != EINTR) return WAIT_FAILED;
    if (ready > 0) {
      // The lowest-index ready descriptor wins, and the revents of every descriptor are copied
      // back.
      for (std::size_t i = 0; i < fds.size(); ++i) {
        fds[i].revents = all[i].revents;
        if (all[i].revents != 0) {
          for (std::size_t j = i + 1; j < fds.size(); ++j) fds[j].revents = all[j].revents;
          return WAIT_OBJECT_0 + static_cast<DWORD>(i);
        }
      }
    }
    if (pending) return messageResult;
    // A poll that slept times out once the deadline has passed. One cut short by a timer loops to
    // deliver the timer.
    if (timeout != 0 && SteadyClock::now() >= deadline) return WAIT_TIMEOUT;
    // A zero time-out poll with nothing pending means until was reached. It times out only for a
    // finite deadline; otherwise the next pass finds the due timer pending.
    if (timeout == 0 && deadline != SteadyClock::time_point::max() && SteadyClock::now() >= deadline) return WAIT_TIMEOUT;
  }
}

}  // namespace ss::com
