// The platform's message functions, each over the calling thread's queue
// (or, for PostThreadMessage, the queue of the thread named).
#include "platform/comrt/MessageQueue.h"

namespace ss::com {

BOOL PostThreadMessage(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  // ForThread may find no queue for the id; in that case, and when Post refuses the message, the
  // answer is 0, otherwise 1.
  auto queue = TMessageQueue::ForThread(idThread);
  return queue && queue->Post(Msg, wParam, lParam) ? 1 : 0;
}

void PostQuitMessage(int nExitCode) { TMessageQueue::Current()->PostQuit(nExitCode); }

// The queue's bool answer becomes the platform's 1 or 0, and the filter range is passed on
// unchanged.
BOOL GetMessage(MSG* lpMsg, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  return TMessageQueue::Current()->Get(*lpMsg, wMsgFilterMin, wMsgFilterMax) ? 1 : 0;
}

BOOL PeekMessage(MSG* lpMsg, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  return TMessageQueue::Current()->Peek(*lpMsg, wMsgFilterMin, wMsgFilterMax, wRemoveMsg) ? 1 : 0;
}

void DispatchMessage(const MSG* lpMsg) { TMessageQueue::Dispatch(*lpMsg); }

// The timer procedure is moved into the calling thread's queue, and the id that queue answers is
// returned.
UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT uElapse, TTimerProc lpTimerFunc) {
  return TMessageQueue::Current()->SetTimer(nIDEvent, uElapse, std::move(lpTimerFunc));
}

BOOL KillTimer(UINT_PTR uIDEvent) { return TMessageQueue::Current()->KillTimer(uIDEvent) ? 1 : 0; }

// The descriptors and timeout go to the calling thread's queue, and its WaitForMessages answer is
// returned unchanged.
DWORD MsgWaitForMultipleObjects(std::span<pollfd> fds, DWORD dwMilliseconds) {
  return TMessageQueue::Current()->WaitForMessages(fds, dwMilliseconds);
}

}  // namespace ss::com
