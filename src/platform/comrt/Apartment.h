// Single-threaded apartments. A thread that calls CoInitialize(Ex) gets an
// apartment: the objects it makes live there and are called only on that
// thread; other threads reach them through proxies whose calls arrive as task
// messages on the thread's queue. CoUninitialize (or the thread's end) ends
// the apartment: it releases every object it had handed out to other
// apartments, pending and later calls into it fail with RPC_E_DISCONNECTED.
//
// The export table (objects handed out, each holding one reference) is
// touched only on the apartment's own thread. Post and ReleaseExport may be
// called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/com/ComPtr.h"
#include "platform/comrt/MessageQueue.h"
#include "platform/comrt/RuntimeTypes.h"
#include "platform/com/Unknown.h"

namespace ss::com {

HRESULT CoInitialize(LPVOID pvReserved);
// Only COINIT_APARTMENTTHREADED apartments exist; asking for the
// multithreaded apartment answers E_NOTIMPL. S_FALSE when the thread was
// initialised already.
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void CoUninitialize();

// The calling thread's apartment for the life of a scope, when wanted:
// CoInitialize on construction, CoUninitialize on destruction. One thread.
class TApartmentScope {
 public:
  explicit TApartmentScope(bool wanted = true) : FStarted(wanted) {
    if (FStarted) CoInitialize(nullptr);
  }
  ~TApartmentScope() {
    if (FStarted) CoUninitialize();
  }
  TApartmentScope(const TApartmentScope&) = delete;
  TApartmentScope& operator=(const TApartmentScope&) = delete;

 private:
  bool FStarted;
};

class TApartment : public std::enable_shared_from_this<TApartment> {
 public:
  using TExportId = std::uint64_t;

  // The calling thread's apartment; null when COM is not initialised on it.
  static std::shared_ptr<TApartment> Current();
  static TApartment* CurrentRaw() noexcept;

  DWORD ThreadId() const noexcept { return FThreadId; }
  const std::shared_ptr<TMessageQueue>& Queue() const noexcept { return FQueue; }
  bool IsOwnerThread() const noexcept;

  // ---- any thread ----
  bool IsEnded() const;
  // Queues a task on the apartment's thread; false once it has ended.
  bool Post(std::shared_ptr<TMessageTask> task);
  // Gives back one exported reference: at once on the owner thread, else by
  // a task posted there (nothing when the apartment has ended).
  void ReleaseExport(TExportId id);

  // ---- owner thread ----
  // Keeps a reference to object (which lives here) for other apartments.
  TExportId Export(IUnknown* object);
  // The exported object and its IDispatch (null when it has none); no
  // references are added. Null after the export was released.
  IUnknown* FindExport(TExportId id) const;
  IDispatch* FindExportDispatch(TExportId id) const;

  TApartment(DWORD threadId, std::shared_ptr<TMessageQueue> queue);
  ~TApartment();

 private:
  friend struct TComThreadState;
  struct TExport {
    TComPtr<IUnknown> Object;
    TComPtr<IDispatch> Dispatch;
  };
  void Unexport(TExportId id);
  void End();

  const DWORD FThreadId;
  const std::shared_ptr<TMessageQueue> FQueue;
  mutable std::mutex FLock;
  bool FEnded = false;  // guarded by FLock
  // Owner thread only.
  std::unordered_map<TExportId, TExport> FExports;
  TExportId FNextExport = 1;
};

}  // namespace ss::com
