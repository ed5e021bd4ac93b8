// TMessageQueue: the message queue every thread of the runtime owns. Other
// threads post messages and tasks to it; its own thread takes them out and
// dispatches them, and keeps timers on it. It is what a single-threaded
// apartment is served by: calls marshalled into the apartment arrive as task
// messages.
//
// Ownership and threads: a thread's queue is made on first use
// (TMessageQueue::Current) and closed when the thread ends; shared pointers
// keep the object itself alive for posters. Methods marked "any thread" may be
// called from anywhere; the others only on the owning thread.
//
// Waiting: a wait returns when a message is pending, when a given descriptor
// is ready (MsgWaitForMultipleObjects), when Wake is called, or at its
// time-out. An outside event loop (the console's) can serve the queue
// instead: it watches WakeDescriptor() and calls ServePending when it is
// readable.
#pragma once

#include <poll.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/comrt/Clock.h"
#include "platform/comrt/RuntimeTypes.h"

namespace ss::com {

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;
// A message carrying work for the queue's thread (TMessageTask): calls
// marshalled into its apartment, synchronised calls, releases.
inline constexpr UINT WM_RUNTASK = 0xC001;

// PeekMessage options.
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;

// Shortest timer interval, in milliseconds.
inline constexpr UINT kMinimumTimerInterval = 10;

// Work carried by a message.
class TMessageTask {
 public:
  virtual ~TMessageTask() = default;
  // Runs on the queue's thread when its message is dispatched. Waits nested
  // inside other work run task messages too, so Run reports its failures to
  // whoever waits for it and never throws.
  virtual void Run() noexcept = 0;
  // The message will never be dispatched: its queue or apartment closed
  // first. Called on any thread.
  virtual void Abandon() noexcept {}

  // Who posted the task, so that it can withdraw its own (AbandonTasks).
  const void* Tag = nullptr;
};

// A timer's callback, run on the timer's thread by DispatchMessage. An
// exception it raises leaves DispatchMessage to the loop that called it.
using TTimerProc = std::function<void(UINT_PTR idEvent)>;

struct MSG {
  UINT message = WM_NULL;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  // WM_RUNTASK: the work DispatchMessage runs.
  std::shared_ptr<TMessageTask> Task;
  // WM_TIMER of a timer with a callback: the callback DispatchMessage calls.
  std::shared_ptr<const TTimerProc> TimerProc;
};

class TMessageQueue {
 public:
  ~TMessageQueue();
  TMessageQueue(const TMessageQueue&) = delete;
  TMessageQueue& operator=(const TMessageQueue&) = delete;

  // The calling thread's queue, made on first use.
  static std::shared_ptr<TMessageQueue> Current();
  // The queue of a live thread (by GetCurrentThreadId), or null.
  static std::shared_ptr<TMessageQueue> ForThread(DWORD threadId);

  DWORD ThreadId() const noexcept { return FThreadId; }
  bool IsOwnerThread() const noexcept;

  // ---- any thread ----
  // False once the queue has closed.
  bool Post(UINT message, WPARAM wParam, LPARAM lParam);
  bool PostTask(std::shared_ptr<TMessageTask> task);
  // WM_QUIT is returned after the messages already posted.
  void PostQuit(int exitCode);
  // Makes the owner's current or next wait return once.
  void Wake();
  // Removes the tasks posted with this tag and abandons them; returns how many.
  std::size_t AbandonTasks(const void* tag);
  // Refuses further posts, drops every message and abandons pending tasks.
  void Close();
  bool IsClosed() const;
  // Replaces the clock the timers run on (the steady clock by default).
  void SetClock(std::shared_ptr<IClock> clock);

  // ---- owner thread ----
  // PeekMessage: posted messages first (in order), then WM_QUIT, then due
  // timers. A filter of 0, 0 takes every message.
  bool Peek(MSG& msg, UINT filterMin, UINT filterMax, UINT removeFlags);
  // GetMessage: blocks until a message comes; false for WM_QUIT.
  bool Get(MSG& msg, UINT filterMin = 0, UINT filterMax = 0);
  // Runs the message's task or timer callback, if any.
  static void Dispatch(const MSG& msg);
  // MsgWaitForMultipleObjects: WAIT_OBJECT_0 + i for the first ready
  // descriptor (its revents filled), WAIT_OBJECT_0 + fds.size() for a pending
  // message (or a Wake), WAIT_TIMEOUT, WAIT_FAILED.
  DWORD WaitForMessages(std::span<pollfd> fds, DWORD timeoutMs);
  // Waits for a task message (or a Wake); false at the time-out.
  bool WaitForTask(DWORD timeoutMs);
  // Waits for a task message, a Wake or the descriptor: WAIT_OBJECT_0 for the
  // descriptor, WAIT_OBJECT_0 + 1 for a task or wake, WAIT_TIMEOUT.
  DWORD WaitForTaskOrFd(int fd, DWORD timeoutMs);
  // Runs the oldest pending task message; false when there is none.
  bool RunNextTask();
  // Runs the task messages pending now (not those they post); returns how many.
  std::size_t RunPendingTasks();
  // For an outside event loop: dispatches what is pending now (tasks, due
  // timers); other messages go to `other` (dropped when empty). Returns false
  // when it took WM_QUIT.
  bool ServePending(const std::function<void(const MSG&)>& other = {});
  // A descriptor that is readable while a message is pending or a timer is
  // due; owned by the queue. Asking for it turns the outside-loop support on.
  int WakeDescriptor();
  // A new timer (id 0: the queue picks a new id) or a reset of timer id.
  // Returns its id. Intervals below kMinimumTimerInterval are raised to it.
  UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs, TTimerProc proc);
  bool KillTimer(UINT_PTR id);

 private:
  struct TTimer {
    UINT_PTR Id;
    std::chrono::milliseconds Interval;
    IClock::TimePoint Due;
    std::shared_ptr<const TTimerProc> Callback;
  };
  enum class TWaitFor { AnyMessage, Tasks };

  explicit TMessageQueue(DWORD threadId);
  friend class TQueueHolder;

  bool PendingLocked(TWaitFor what, IClock::TimePoint now) const;
  std::optional<IClock::TimePoint> NextTimerDueLocked() const;
  void SignalLocked();
  void UpdateOutsideLocked();
  DWORD WaitLocked(std::unique_lock<std::mutex>& lock, std::span<pollfd> fds, DWORD timeoutMs, TWaitFor what);
  bool TakeTaskLocked(std::shared_ptr<TMessageTask>& task);

  const DWORD FThreadId;
  const int FPollFd;  // eventfd: wakes the owner's poll()

  mutable std::mutex FLock;
  std::condition_variable FCondition;
  std::deque<MSG> FPosted;           // guarded by FLock
  std::size_t FTaskCount = 0;        // WM_RUNTASK messages in FPosted
  bool FQuitPending = false;
  int FQuitCode = 0;
  bool FWakePending = false;
  bool FClosed = false;
  int FConditionWaiters = 0;
  bool FPolling = false;
  bool FPollSignalled = false;
  std::vector<TTimer> FTimers;
  UINT_PTR FNextTimerId = 1;
  std::shared_ptr<IClock> FClock;
  // The outside-loop descriptor: an epoll set of an eventfd (messages) and a
  // timerfd (the earliest timer).
  int FOutsideFd = -1;
  int FNotifyFd = -1;
  int FTimerFd = -1;
  bool FNotifySignalled = false;
  std::optional<IClock::TimePoint> FTimerArmedFor;
};

// ---- The platform's functions over the calling thread's queue ----
DWORD GetCurrentThreadId();
BOOL PostThreadMessage(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int nExitCode);
BOOL GetMessage(MSG* lpMsg, UINT wMsgFilterMin = 0, UINT wMsgFilterMax = 0);
BOOL PeekMessage(MSG* lpMsg, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
void DispatchMessage(const MSG* lpMsg);
UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT uElapse, TTimerProc lpTimerFunc = {});
BOOL KillTimer(UINT_PTR uIDEvent);
// The wait of a thread that serves a descriptor and its queue at once; see
// TMessageQueue::WaitForMessages.
DWORD MsgWaitForMultipleObjects(std::span<pollfd> fds, DWORD dwMilliseconds);

}  // namespace ss::com
