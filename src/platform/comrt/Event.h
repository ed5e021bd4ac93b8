// TEvent: a manual-reset event on an eventfd. It stays signalled from Set
// until Reset, and its descriptor is readable exactly while it is signalled,
// so it can be waited on beside a message queue (MsgWaitForMultipleObjects)
// or any other descriptor. Every method may be called from any thread.
#pragma once

#include <mutex>

#include "platform/comrt/RuntimeTypes.h"

namespace ss::com {

class TEvent {
 public:
  explicit TEvent(bool initiallySet = false);  // raises EError when no eventfd can be made
  ~TEvent();
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // Blocks until signalled or timeoutMs (INFINITE: no limit); true when signalled.
  bool Wait(DWORD timeoutMs) const;
  // Readable while signalled; owned by the event.
  int Fd() const noexcept { return FFd; }

 private:
  int FFd;
  mutable std::mutex FLock;
  bool FSet = false;  // guarded by FLock
};

}  // namespace ss::com
