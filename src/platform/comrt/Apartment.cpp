/*
 * Each thread gets one apartment, kept in a thread_local state with a nesting count.
 * CoInitializeEx creates the apartment over the thread's message queue, and CoUninitialize, or the
 * thread's end, ends it on the last balancing call. The apartment holds one reference for each
 * exported object, and a release coming from another thread is posted back to the owner as a task.
 * End marks the apartment ended under its lock, abandons its queued tasks, forgets the class
 * objects it published and then drains its exports.
 */
#include "platform/comrt/Apartment.h"

#include <vector>

#include "platform/comrt/ClassTable.h"

namespace ss::com {
namespace {

// A raw mirror of the thread state's apartment, used for quick lookups; it is null while the
// thread is uninitialised.
thread_local TApartment* tApartment = nullptr;

// Gives an export back on the owner's thread.
class TReleaseExportTask final : public TMessageTask {
 public:
  TReleaseExportTask(std::shared_ptr<TApartment> owner, TApartment::TExportId id)
      : FOwner(std::move(owner)), FId(id) {}
  // Runs on the owner thread, so ReleaseExport takes its direct Unexport branch there.
  void Run() noexcept override { FOwner->ReleaseExport(FId); }

 private:
  // Keeps the apartment alive until the task runs or is dropped.
  std::shared_ptr<TApartment> FOwner;
  TApartment::TExportId FId;
};

}  // namespace

// The calling thread's COM state; ends the apartment when the thread ends
// without CoUninitialize.
struct TComThreadState {
  std::shared_ptr<TApartment> Apartment;
  int InitCount = 0;

  ~TComThreadState() { EndApartment(); }
  void EndApartment() {
    if (!Apartment) return;
    // The local keeps the apartment alive through End, while the state already shows no apartment,
    // so a nested EndApartment returns at once.
    auto ending = std::move(Apartment);
    InitCount = 0;
    ending->End();
    // Cleared only after End, so releases made during End still count as on the owner thread and
    // unexport directly.
    tApartment = nullptr;
  }
};

namespace {

TComThreadState& ThreadState() {
  // The queue is made first so that it outlives this state at thread end.
  TMessageQueue::Current();
  thread_local TComThreadState state;
  return state;
}

}  // namespace

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(LPVOID /*pvReserved*/, DWORD dwCoInit) {
  // A request without the apartment-threaded bit is refused before the thread state is created.
  if ((dwCoInit & COINIT_APARTMENTTHREADED) == 0) return E_NOTIMPL;
  TComThreadState& state = ThreadState();
  // Nested initialisation only counts. For example, Init, Init, Uninit leaves the count at 1 and
  // the apartment alive, and the second Uninit ends it.
  if (state.Apartment) {
    ++state.InitCount;
    return S_FALSE;
  }
  auto queue = TMessageQueue::Current();
  state.Apartment = std::make_shared<TApartment>(queue->ThreadId(), queue);
  state.InitCount = 1;
  tApartment = state.Apartment.get();
  return S_OK;
}

void CoUninitialize() {
  // An uninitialised thread does nothing, and no thread state is created for it.
  if (tApartment == nullptr) return;
  TComThreadState& state = ThreadState();
  if (--state.InitCount > 0) return;
  state.EndApartment();
}

TApartment::TApartment(DWORD threadId, std::shared_ptr<TMessageQueue> queue)
    : FThreadId(threadId), FQueue(std::move(queue)) {}

TApartment::~TApartment() = default;

std::shared_ptr<TApartment> TApartment::Current() {
  // shared_from_this holds because CoInitializeEx always creates the apartment with make_shared.
  return tApartment == nullptr ? nullptr : tApartment->shared_from_this();
}

TApartment* TApartment::CurrentRaw() noexcept { return tApartment; }

bool TApartment::IsOwnerThread() const noexcept { return tApartment == this; }

bool TApartment::IsEnded() const {
  std::lock_guard lock(FLock);
  return FEnded;
}

bool TApartment::Post(std::shared_ptr<TMessageTask> task) {
  std::lock_guard lock(FLock);
  // FEnded is read under the same lock End sets it with, so nothing is queued once End has marked
  // the apartment.
  if (FEnded) return false;
  // The tag lets AbandonTasks pick out this apartment's tasks.
  task->Tag = this;
  return FQueue->PostTask(std::move(task));
}

void TApartment::ReleaseExport(TExportId id) {
  if (IsOwnerThread()) {
    Unexport(id);
    return;
  }
  Post(std::make_shared<TReleaseExportTask>(shared_from_this(), id));
}

TApartment::TExportId TApartment::Export(IUnknown* object) {
  TExport entry;
  void* raw = nullptr;
  // The IUnknown from QueryInterface is kept as the object's identity; when that query fails, the
  // given pointer is kept instead.
  if (SUCCEEDED(object->QueryInterface(IID_IUnknown, &raw))) {
    entry.Object = TComPtr<IUnknown>::Attach(static_cast<IUnknown*>(raw));
  } else {
    entry.Object = TComPtr<IUnknown>(object);
  }
  raw = nullptr;
  // IDispatch is looked up once here, so FindExportDispatch never has to query.
  if (SUCCEEDED(object->QueryInterface(IID_IDispatch, &raw))) {
    entry.Dispatch = TComPtr<IDispatch>::Attach(static_cast<IDispatch*>(raw));
  }
  // Ids start at 1 and only ever increase, so an id is never reused within an apartment.
  const TExportId id = FNextExport++;
  FExports.emplace(id, std::move(entry));
  return id;
}

IUnknown* TApartment::FindExport(TExportId id) const {
  auto it = FExports.find(id);
  return it == FExports.end() ? nullptr : it->second.Object.Get();
}

IDispatch* TApartment::FindExportDispatch(TExportId id) const {
  auto it = FExports.find(id);
  return it == FExports.end() ? nullptr : it->second.Dispatch.Get();
}

void TApartment::Unexport(TExportId id) {
  auto it = FExports.find(id);
  if (it == FExports.end()) return;
  // Released after leaving the table: the release may reach this table again.
  TExport entry = std::move(it->second);
  FExports.erase(it);
}

void TApartment::End() {
  {
    std::lock_guard lock(FLock);
    if (FEnded) return;
    FEnded = true;
  }
  // Order matters: marking the apartment ended stops new posts, then queued tasks are abandoned,
  // class objects are unpublished, and the exports go last.
  FQueue->AbandonTasks(this);
  ForgetClassObjectsOf(this);
  // Releasing an object may release others exported here; repeat until empty.
  while (!FExports.empty()) {
    std::unordered_map<TExportId, TExport> exports;
    // Swapping first means that releases which reach Unexport or Export work on the live, emptied
    // map and not on the one being cleared.
    exports.swap(FExports);
    exports.clear();
  }
}

}  // namespace ss::com
