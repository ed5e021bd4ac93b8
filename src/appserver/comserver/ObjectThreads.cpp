#include "appserver/comserver/ObjectThreads.h"

#include <system_error>

#include "appserver/comserver/StackTrim.h"
#include "platform/comrt/MessageQueue.h"
#include "platform/comrt/Synchronize.h"
#include "platform/text/Text.h"

namespace ss::appserver {

using namespace com;

namespace {

using Clock = std::chrono::steady_clock;

// Shortest time between two trims of an object thread's stack.
constexpr std::chrono::seconds kStackTrimInterval{1};

// The loop of an object's thread: every message is dispatched, then the
// object's count is tested by adding and releasing one reference; when only
// this thread's reference is left, the loop ends. A message is dropped
// before the test: a call's task holds the caller's hold on the object, and
// a task kept until the next message would keep the object alive until then.
// The stack the object's calls touched is given back now and then, so an
// idle object keeps only the pages it needs.
void ServeObject(IUnknown* object) {
  TrimThreadStack();  // after the creation, which attached to the database
  auto lastTrim = Clock::now();
  for (;;) {
    {
      MSG msg;
      if (!GetMessage(&msg)) return;
      DispatchMessage(&msg);
    }
    object->AddRef();
    if (object->Release() == 1) return;
    if (Clock::now() - lastTrim >= kStackTrimInterval) {
      TrimThreadStack();
      lastTrim = Clock::now();
    }
  }
}

DWORD MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<DWORD>(left);
}

void PostQuitTo(DWORD threadId) {
  if (threadId == 0) return;
  if (auto queue = TMessageQueue::ForThread(threadId)) queue->PostQuit(0);
}

}  // namespace

void TObjectThreads::TSeats::Release(const std::weak_ptr<TApartment>& caller) {
  std::lock_guard lock(Lock);
  --Live;
  auto it = ByCaller.find(caller);
  if (it != ByCaller.end() && --it->second <= 0) ByCaller.erase(it);
}

TObjectThreads::TObjectThreads(TObjectLimits limits, std::chrono::milliseconds endGrace, TReport report)
    : FLimits(limits), FEndGrace(endGrace), FReport(std::move(report)) {}

TObjectThreads::~TObjectThreads() { EndAll(); }

void TObjectThreads::Take(const std::weak_ptr<TApartment>& caller) {
  std::lock_guard lock(FSeats->Lock);
  if (FSeats->Live >= FLimits.MaxObjects) {
    throw EObjectLimit(text::Format(
        "No more objects can be created: the server already holds its limit of %d objects", FLimits.MaxObjects));
  }
  auto [it, added] = FSeats->ByCaller.try_emplace(caller, 0);
  if (it->second >= FLimits.MaxObjectsPerConnection) {
    throw EObjectLimit(text::Format(
        "No more objects can be created on this connection: it already holds its limit of %d objects",
        FLimits.MaxObjectsPerConnection));
  }
  ++it->second;
  ++FSeats->Live;
}

namespace {

// The object's thread from its start to its end. Nothing escapes it: what
// fails before the hand-over is handed over as the creation's failure.
void RunObjectThread(const std::shared_ptr<TObjectHandOver>& handOver, const IID& riid,
                     const TObjectThreads::TMaker& maker, const TObjectThreads::TFailureBox& failureBox,
                     std::atomic<DWORD>& threadId, std::mutex& cancelLock, std::function<void()>& cancel) noexcept {
  bool initialized = false;
  HRESULT hr = E_UNEXPECTED;
  TObjectThreads::TMade made;
  try {
    TMessageQueue::Current();  // the queue exists before anyone can find it to post a quit
    threadId.store(GetCurrentThreadId(), std::memory_order_release);
    hr = CoInitialize(nullptr);
    initialized = SUCCEEDED(hr);
  } catch (const std::exception& error) {
    handOver->Failure = error.what();
    hr = E_OUTOFMEMORY;
  }
  if (initialized) {
    try {
      made = maker();
      hr = made.Object ? S_OK : E_UNEXPECTED;
    } catch (const std::exception& error) {
      try {
        failureBox(error.what());
      } catch (...) {
        // the box could not be shown; the caller still hears of the failure
      }
      hr = E_UNEXPECTED;
    }
    if (SUCCEEDED(hr)) {
      hr = CoMarshalInterThreadInterfaceInStream(riid, made.Object.Get(), &handOver->Stream);
      if (FAILED(hr)) handOver->Stream = nullptr;
    }
  }
  if (SUCCEEDED(hr)) {
    std::lock_guard lock(cancelLock);
    cancel = made.Cancel;
  }
  handOver->Result = hr;
  handOver->Ready.Set();
  if (SUCCEEDED(hr)) {
    try {
      ServeObject(made.Object.Get());
    } catch (...) {
      // an error inside the thread ends its loop and nothing else
    }
  }
  {
    std::lock_guard lock(cancelLock);
    cancel = nullptr;
  }
  made.Cancel = nullptr;
  made.Object.Reset();  // destroys the object and its connection
  if (initialized) CoUninitialize();
}

}  // namespace

void TObjectThreads::Start(std::shared_ptr<TObjectHandOver> handOver, IID riid, TMaker maker,
                           TFailureBox failureBox) {
  JoinEnded();
  const std::weak_ptr<TApartment> caller = TApartment::Current();
  Take(caller);
  TEntry entry;
  try {
    entry.Shared = std::make_shared<TShared>();
    entry.Thread = std::thread([handOver = std::move(handOver), riid, maker = std::move(maker),
                                failureBox = std::move(failureBox), shared = entry.Shared, seats = FSeats,
                                caller]() noexcept {
      RunObjectThread(handOver, riid, maker, failureBox, shared->ThreadId, shared->CancelLock, shared->Cancel);
      seats->Release(caller);
      shared->Ended.Set();
    });
  } catch (const std::system_error& error) {
    FSeats->Release(caller);
    throw EError(std::string("Cannot start a thread for the object: ") + error.what());
  } catch (...) {
    FSeats->Release(caller);
    throw;
  }
  std::lock_guard lock(FLock);
  FEntries.push_back(std::move(entry));
}

std::size_t TObjectThreads::LiveCount() {
  std::lock_guard lock(FLock);
  std::size_t live = 0;
  for (const TEntry& entry : FEntries)
    if (!entry.Shared->Ended.IsSet()) ++live;
  return live;
}

void TObjectThreads::JoinEnded() {
  std::vector<TEntry> ended;
  {
    std::lock_guard lock(FLock);
    for (auto it = FEntries.begin(); it != FEntries.end();) {
      if (it->Shared->Ended.IsSet()) {
        ended.push_back(std::move(*it));
        it = FEntries.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (TEntry& entry : ended) entry.Thread.join();
}

void TObjectThreads::EndAll() {
  std::vector<TEntry> entries;
  {
    std::lock_guard lock(FLock);
    entries.swap(FEntries);
  }
  if (entries.empty()) return;
  auto allEnded = [&entries] {
    for (const TEntry& entry : entries)
      if (!entry.Shared->Ended.IsSet()) return false;
    return true;
  };
  auto waitAll = [&entries, this] {
    const auto deadline = Clock::now() + FEndGrace;
    for (const TEntry& entry : entries) WaitForEventServing(entry.Shared->Ended, MillisecondsUntil(deadline));
  };

  for (const TEntry& entry : entries) {
    if (!entry.Shared->Ended.IsSet()) PostQuitTo(entry.Shared->ThreadId.load(std::memory_order_acquire));
  }
  waitAll();
  if (!allEnded()) {
    // Still busy: a statement waiting for a lock, say. Its engine work is
    // cancelled, so the call returns and the loop meets its quit message.
    for (const TEntry& entry : entries) {
      if (entry.Shared->Ended.IsSet()) continue;
      PostQuitTo(entry.Shared->ThreadId.load(std::memory_order_acquire));
      std::lock_guard lock(entry.Shared->CancelLock);
      if (entry.Shared->Cancel) entry.Shared->Cancel();
    }
    waitAll();
  }
  std::size_t left = 0;
  for (TEntry& entry : entries) {
    if (entry.Shared->Ended.IsSet()) {
      entry.Thread.join();
    } else {
      ++left;
      entry.Thread.detach();  // its state is its own: it may end after us
    }
  }
  if (left > 0 && FReport) {
    try {
      FReport(text::Format("%zu application server object(s) did not end within %lld ms after their work was "
                           "cancelled; the server ends without waiting for them",
                           left, static_cast<long long>(FEndGrace.count())));
    } catch (...) {
      // nothing more to do at this point
    }
  }
}

}  // namespace ss::appserver
