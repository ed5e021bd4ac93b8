// TObjectThreads: the threads of the application-server objects, one per
// live object. Each thread makes its object in a single-threaded apartment
// of its own, hands the object's interface to the creating thread through a
// marshalled stream, then serves the object's calls and timer ticks with its
// message loop until only its own reference is left (or a quit message
// comes), releases the object and ends.
//
// Bounds: at most Limits().MaxObjects objects live at once in the process,
// and at most Limits().MaxObjectsPerConnection for one creating apartment
// (a connection thread serves one connection per apartment). A creation past
// either raises EObjectLimit and starts nothing. An object holds its seat
// until its thread has released it.
//
// Failures: a thread, queue or event the system refuses raises from Start
// (nothing is left behind); what fails on the new thread before the object
// is handed over is reported through the hand-over, never out of the
// thread's entry point.
//
// Shutdown: EndAll asks every thread still serving to quit and waits for it
// while serving the calling thread's queue, for at most the grace time; an
// object still busy then (a statement waiting for a lock) has its work
// cancelled (its cancel function) and gets the grace time once more; a
// thread that has not ended after that is left to the process's end and
// reported. The owner (the COM server part) calls EndAll on the main thread
// before it goes.
//
// Threads: Start on any thread (the creating connection thread), concurrently;
// EndAll on the owner's thread; LiveCount anywhere.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Errors.h"
#include "platform/comrt/Apartment.h"
#include "platform/com/ComPtr.h"
#include "platform/comrt/Event.h"
#include "platform/comrt/Marshal.h"
#include "platform/comrt/RuntimeTypes.h"
#include "platform/com/Unknown.h"

namespace ss::appserver {

// Generous defaults: an idle object costs a thread, an attachment and a timer.
inline constexpr int kDefaultMaxObjects = 5000;
inline constexpr int kDefaultMaxObjectsPerConnection = 1000;
// How long shutdown waits for an object, and again after cancelling its work.
inline constexpr std::chrono::milliseconds kDefaultEndGrace{3000};

struct TObjectLimits {
  int MaxObjects = kDefaultMaxObjects;
  int MaxObjectsPerConnection = kDefaultMaxObjectsPerConnection;
};

// A creation refused by a limit; the message says which.
class EObjectLimit : public EError {
 public:
  using EError::EError;
};

// What the creating thread and the object's thread share for one creation.
struct TObjectHandOver {
  com::TEvent Ready;                  // set once the thread has a result
  com::HRESULT Result = com::E_FAIL;  // the creation's result
  com::LPSTREAM Stream = nullptr;     // the marshalled interface when Result succeeded
  std::string Failure;                // why the thread could not make the object, when it could not start
};

class TObjectThreads {
 public:
  // What the maker hands back: the object, and how to cancel the engine
  // work it is doing (any thread; may be empty).
  struct TMade {
    com::TComPtr<com::IUnknown> Object;
    std::function<void()> Cancel;
  };
  // Makes the object on its thread (raising what the construction raises).
  using TMaker = std::function<TMade()>;
  // Shows the failure of a construction; the thread then reports E_UNEXPECTED.
  using TFailureBox = std::function<void(const std::string& message)>;
  // Where EndAll reports a thread it leaves behind.
  using TReport = std::function<void(const std::string& message)>;

  explicit TObjectThreads(TObjectLimits limits = {}, std::chrono::milliseconds endGrace = kDefaultEndGrace,
                          TReport report = {});
  ~TObjectThreads();  // EndAll
  TObjectThreads(const TObjectThreads&) = delete;
  TObjectThreads& operator=(const TObjectThreads&) = delete;

  const TObjectLimits& Limits() const noexcept { return FLimits; }

  // Starts a thread that makes an object and marshals its interface riid
  // into handOver; the caller then waits on handOver->Ready. Raises
  // EObjectLimit past a limit, EError or std::system_error when the system
  // refuses a thread or an event.
  void Start(std::shared_ptr<TObjectHandOver> handOver, com::IID riid, TMaker maker, TFailureBox failureBox);
  // Threads not yet ended.
  std::size_t LiveCount();
  // Asks every thread to quit and joins it (bounded; see above).
  void EndAll();

 private:
  // Seats taken, by creating apartment; shared with the threads, which give
  // their seat back as they end.
  struct TSeats {
    std::mutex Lock;
    int Live = 0;
    std::map<std::weak_ptr<com::TApartment>, int, std::owner_less<>> ByCaller;
    void Release(const std::weak_ptr<com::TApartment>& caller);
  };
  // One thread's state, shared with it.
  struct TShared {
    com::TEvent Ended;
    std::atomic<com::DWORD> ThreadId{0};
    std::mutex CancelLock;
    std::function<void()> Cancel;  // guarded by CancelLock; set while the object lives
  };
  struct TEntry {
    std::thread Thread;
    std::shared_ptr<TShared> Shared;
  };
  void JoinEnded();
  void Take(const std::weak_ptr<com::TApartment>& caller);

  const TObjectLimits FLimits;
  const std::chrono::milliseconds FEndGrace;
  const TReport FReport;
  const std::shared_ptr<TSeats> FSeats = std::make_shared<TSeats>();
  std::mutex FLock;
  std::vector<TEntry> FEntries;  // guarded by FLock
};

}  // namespace ss::appserver
