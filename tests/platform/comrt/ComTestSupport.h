// Helpers for the object runtime's tests: a thread with its own apartment
// that serves its queue, a dual test interface with an implementation that
// records which thread ran each call, and a short way to call IDispatch.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/comrt/Apartment.h"
#include "platform/comrt/CallTask.h"
#include "platform/comrt/DispatchImpl.h"
#include "platform/comrt/Event.h"
#include "platform/comrt/MessageQueue.h"
#include "platform/com/Variant.h"

namespace ss::com::testing {

// A thread with its own single-threaded apartment, serving its queue with
// GetMessage/DispatchMessage until Stop.
class TApartmentThread {
 public:
  TApartmentThread();
  ~TApartmentThread() { Stop(); }
  TApartmentThread(const TApartmentThread&) = delete;
  TApartmentThread& operator=(const TApartmentThread&) = delete;

  DWORD ThreadId() const { return FThreadId; }
  const std::shared_ptr<TMessageQueue>& Queue() const { return FQueue; }
  // Runs fn on the thread while the caller waits serving its own queue;
  // re-raises what fn raised.
  void Run(std::function<void()> fn);
  // Ends the loop; the thread uninitialises COM and ends. Joins it.
  void Stop();

 private:
  std::thread FThread;
  TEvent FReady;
  DWORD FThreadId = 0;
  std::shared_ptr<TMessageQueue> FQueue;
};

// Initialises COM on the calling thread for the life of the object.
class TComScope {
 public:
  TComScope() { EXPECT_GE(CoInitialize(nullptr), 0); }
  ~TComScope() { CoUninitialize(); }
};

// {5B0F6E61-3C6A-4E38-8A4B-2D5C7F10A901}
inline constexpr IID IID_ITestObject{0x5B0F6E61, 0x3C6A, 0x4E38, {0x8A, 0x4B, 0x2D, 0x5C, 0x7F, 0x10, 0xA9, 0x01}};

enum : DISPID {
  kAdd = 1,
  kConcat,
  kSwap,
  kFail,
  kName,
  kEcho,
  kGreet,
  kThrow,
  kThreadId,
  kBounce,
  kMakeChild,
  kKeep,
  kNothing,
  kScale,
};

class ITestObject : public IDispatch {
 public:
  static constexpr const IID& Iid = IID_ITestObject;
  virtual HRESULT Add(LONG a, LONG b, LONG* sum) = 0;
  virtual HRESULT Concat(BSTR a, BSTR b, BSTR* joined) = 0;
  virtual HRESULT Swap(LONG* a, LONG* b) = 0;
  // Fails with code and an error record (source "Test.Object", help context 7).
  virtual HRESULT Fail(LONG code) = 0;
  virtual HRESULT get_Name(BSTR* value) = 0;
  virtual HRESULT put_Name(BSTR value) = 0;
  virtual HRESULT Echo(VARIANT value, VARIANT* result) = 0;
  virtual HRESULT Greet(VARIANT name, BSTR* text) = 0;  // name optional
  virtual HRESULT Throw() = 0;                          // raises EError("thrown inside")
  virtual HRESULT ThreadId(LONG* id) = 0;
  // Calls other.Bounce(this, depth - 1) while depth > 0.
  virtual HRESULT Bounce(IDispatch* other, LONG depth) = 0;
  virtual HRESULT MakeChild(IDispatch** child) = 0;
  // Keeps value (any object) until the object dies; returns what it had.
  virtual HRESULT Keep(VARIANT value, VARIANT* previous) = 0;
  virtual HRESULT Nothing() = 0;
  // value := value * factor (a by-reference variant, in and out).
  virtual HRESULT Scale(DOUBLE factor, VARIANT* value) = 0;

 protected:
  ~ITestObject() = default;
};

// What happened to test objects: calls with their threads, destructions.
struct TObjectLog {
  struct TEntry {
    std::string What;
    DWORD Thread;
  };
  std::mutex Lock;
  std::vector<TEntry> Entries;
  TEvent Destroyed;

  void Add(std::string what) {
    std::lock_guard lock(Lock);
    Entries.push_back({std::move(what), GetCurrentThreadId()});
  }
  std::vector<TEntry> Snapshot() {
    std::lock_guard lock(Lock);
    return Entries;
  }
};

class TTestObject final : public TComObject<TDispatchImpl<ITestObject>> {
 public:
  explicit TTestObject(std::shared_ptr<TObjectLog> log = std::make_shared<TObjectLog>(), std::string name = "obj")
      : FLog(std::move(log)), FName(std::move(name)) {}

  static TTypeInfo& Type();
  const std::shared_ptr<TObjectLog>& Log() const { return FLog; }

  HRESULT Add(LONG a, LONG b, LONG* sum) override;
  HRESULT Concat(BSTR a, BSTR b, BSTR* joined) override;
  HRESULT Swap(LONG* a, LONG* b) override;
  HRESULT Fail(LONG code) override;
  HRESULT get_Name(BSTR* value) override;
  HRESULT put_Name(BSTR value) override;
  HRESULT Echo(VARIANT value, VARIANT* result) override;
  HRESULT Greet(VARIANT name, BSTR* text) override;
  HRESULT Throw() override;
  HRESULT ThreadId(LONG* id) override;
  HRESULT Bounce(IDispatch* other, LONG depth) override;
  HRESULT MakeChild(IDispatch** child) override;
  HRESULT Keep(VARIANT value, VARIANT* previous) override;
  HRESULT Nothing() override { return S_OK; }
  HRESULT Scale(DOUBLE factor, VARIANT* value) override;

 protected:
  TTypeInfo& DispatchTypeInfo() const override { return Type(); }
  ~TTestObject() override;

 private:
  std::shared_ptr<TObjectLog> FLog;
  std::string FName;
  TVariant FKept;
};

// Invoke with arguments in declaration order (reversed into the record).
struct TCallResult {
  HRESULT Hr = S_OK;
  TVariant Value;
  EXCEPINFO Excep{};
  UINT ArgErr = 0xFFFFFFFF;
  ~TCallResult();
  std::string Description() const;
};
TCallResult Call(IDispatch* object, DISPID id, std::vector<VARIANT> args, WORD flags = DISPATCH_METHOD,
                 std::vector<DISPID> named = {});

// Makes a TTestObject on thread `home` and returns it marshalled to the
// calling thread (a proxy).
TComPtr<IDispatch> MakeObjectOn(TApartmentThread& home, std::shared_ptr<TObjectLog> log,
                                std::string name = "remote");

inline TVariant Str(const char16_t* text) { return TVariant(text); }
inline TVariant Int(std::int32_t value) { return TVariant(value); }

}  // namespace ss::com::testing
