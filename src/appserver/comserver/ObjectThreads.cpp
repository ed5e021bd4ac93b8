#include "appserver/comserver/ObjectThreads.h"

#include "platform/com/Apartment.h"
#include "platform/com/MessageQueue.h"
#include "platform/com/Synchronize.h"

namespace ss::appserver {

using namespace com;

namespace {

// The loop of an object's thread: every message is dispatched, then the
// object's count is tested by adding and releasing one reference; when only
// this thread's reference is left, the loop ends. A message is dropped
// before the test: a call's task holds the caller's hold on the object, and
// a task kept until the next message would keep the object alive until then.
void ServeObject(IUnknown* object) {
  for (;;) {
    {
      MSG msg;
      if (!GetMessage(&msg)) return;
      DispatchMessage(&msg);
    }
    object->AddRef();
    if (object->Release() == 1) return;
  }
}

void RunObjectThread(const std::shared_ptr<TObjectHandOver>& handOver, const IID& riid,
                     const TObjectThreads::TMaker& maker, const TObjectThreads::TFailureBox& failureBox) {
  const HRESULT init = CoInitialize(nullptr);
  TComPtr<IUnknown> object;
  HRESULT hr = init;
  if (SUCCEEDED(init)) {
    try {
      object = maker();
      hr = object ? S_OK : E_UNEXPECTED;
    } catch (const std::exception& error) {
      try {
        failureBox(error.what());
      } catch (...) {
        // the box could not be shown; the caller still hears of the failure
      }
      hr = E_UNEXPECTED;
    }
    if (SUCCEEDED(hr)) {
      hr = CoMarshalInterThreadInterfaceInStream(riid, object.Get(), &handOver->Stream);
      if (FAILED(hr)) handOver->Stream = nullptr;
    }
  }
  handOver->Result = hr;
  handOver->Ready.Set();
  if (SUCCEEDED(hr)) {
    try {
      ServeObject(object.Get());
    } catch (...) {
      // an error inside the thread ends its loop and nothing else
    }
  }
  object.Reset();  // destroys the object and its connection
  if (SUCCEEDED(init)) CoUninitialize();
}

}  // namespace

TObjectThreads::~TObjectThreads() { EndAll(); }

void TObjectThreads::Start(std::shared_ptr<TObjectHandOver> handOver, IID riid, TMaker maker,
                           TFailureBox failureBox) {
  JoinEnded();
  TEntry entry;
  entry.Ended = std::make_shared<TEvent>();
  entry.ThreadId = std::make_shared<std::atomic<DWORD>>(0);
  entry.Thread = std::thread([handOver = std::move(handOver), riid, maker = std::move(maker),
                              failureBox = std::move(failureBox), ended = entry.Ended, id = entry.ThreadId] {
    TMessageQueue::Current();  // the queue exists before anyone can find it to post a quit
    id->store(GetCurrentThreadId(), std::memory_order_release);
    RunObjectThread(handOver, riid, maker, failureBox);
    ended->Set();
  });
  std::lock_guard lock(FLock);
  FEntries.push_back(std::move(entry));
}

std::size_t TObjectThreads::LiveCount() {
  std::lock_guard lock(FLock);
  std::size_t live = 0;
  for (const TEntry& entry : FEntries)
    if (!entry.Ended->IsSet()) ++live;
  return live;
}

void TObjectThreads::JoinEnded() {
  std::vector<TEntry> ended;
  {
    std::lock_guard lock(FLock);
    for (auto it = FEntries.begin(); it != FEntries.end();) {
      if (it->Ended->IsSet()) {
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
  for (TEntry& entry : entries) {
    if (!entry.Ended->IsSet()) {
      if (auto queue = TMessageQueue::ForThread(entry.ThreadId->load(std::memory_order_acquire))) queue->PostQuit(0);
    }
    JoinServing(entry.Thread, *entry.Ended);
  }
}

}  // namespace ss::appserver
