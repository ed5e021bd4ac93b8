// TObjectThreads: the threads of the application-server objects, one per
// live object. Each thread makes its object in a single-threaded apartment
// of its own, hands the object's interface to the creating thread through a
// marshalled stream, then serves the object's calls and timer ticks with its
// message loop until only its own reference is left (or a quit message
// comes), releases the object and ends.
//
// The class factory starts threads here (Start); ended threads are joined at
// the next start and by EndAll, which asks every thread still serving to quit
// and waits for it while serving the calling thread's queue. The owner (the
// COM server part) calls EndAll on the main thread before it goes.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/com/Event.h"
#include "platform/com/Marshal.h"
#include "platform/com/RuntimeTypes.h"
#include "platform/com/Unknown.h"

namespace ss::appserver {

// What the creating thread and the object's thread share for one creation.
struct TObjectHandOver {
  com::TEvent Ready;                  // the semaphore: set once the thread has a result
  com::HRESULT Result = com::E_FAIL;  // the creation's result
  com::LPSTREAM Stream = nullptr;     // the marshalled interface when Result succeeded
};

class TObjectThreads {
 public:
  // Makes the object on its thread (raising what the construction raises).
  using TMaker = std::function<com::TComPtr<com::IUnknown>()>;
  // Shows the failure of a construction; the thread then reports E_UNEXPECTED.
  using TFailureBox = std::function<void(const std::string& message)>;

  TObjectThreads() = default;
  ~TObjectThreads();  // EndAll
  TObjectThreads(const TObjectThreads&) = delete;
  TObjectThreads& operator=(const TObjectThreads&) = delete;

  // Starts a thread that makes an object and marshals its interface riid
  // into handOver. The caller waits on handOver->Ready.
  void Start(std::shared_ptr<TObjectHandOver> handOver, com::IID riid, TMaker maker, TFailureBox failureBox);
  // Threads not yet ended.
  std::size_t LiveCount();
  // Asks every thread to quit and joins it, serving the calling thread's queue.
  void EndAll();

 private:
  struct TEntry {
    std::thread Thread;
    std::shared_ptr<com::TEvent> Ended;
    std::shared_ptr<std::atomic<com::DWORD>> ThreadId;
  };
  void JoinEnded();

  std::mutex FLock;
  std::vector<TEntry> FEntries;  // guarded by FLock
};

}  // namespace ss::appserver
