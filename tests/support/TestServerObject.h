// A server-side object for protocol tests: an IDispatch with methods that
// take and return each kind of value, change by-reference arguments, fail
// with error information, report how their arguments arrived, and make more
// objects. Its names are matched without regard to case.
//
// Every object counts itself in a TObjectCount shared by its class factory,
// so tests can see objects created and released. Objects are reference
// counted (interlocked) and used on one thread at a time.
#pragma once

#include <atomic>
#include <memory>

#include "platform/comrt/ClassFactory.h"
#include "platform/comrt/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/com/OleAuto.h"
#include "platform/comrt/UntypedDispatch.h"
#include "protocol/AppServerName.h"

namespace ss::protocol::test {

// Dispatch ids of the test object's methods.
enum TTestMethod : com::DISPID {
  kGreeting = 1,   // () -> "hi"
  kEcho = 2,       // (value) -> value, unchanged
  kDouble = 3,     // (by-reference value): doubles a number, repeats a text
  kFail = 4,       // () -> DISP_E_EXCEPTION, kFailScode, kFailDescription
  kDescribe = 5,   // (...) -> "0003 4003 | -5": each argument's type as it
                   //          arrived (parameter record order), then the
                   //          named-argument ids
  kNewChild = 6,   // () -> a new object of the same class
  kAdd = 7,        // (a, b) -> a * 10 + b: tells the argument order
  kLiveCount = 8,  // property: how many objects of the class are alive
};

inline constexpr com::SCODE kFailScode = static_cast<com::SCODE>(0x80041234);
inline constexpr char16_t kFailDescription[] = u"测试失败: the method failed on purpose";
inline constexpr const char16_t* kFailSource = kAppServerProgIdW;  // it stands in for the application server

struct TObjectCount {
  std::atomic<int> Live{0};
  std::atomic<int> Created{0};
};

class TTestServerObject final : public com::TComObject<com::TUntypedDispatch> {
 public:
  explicit TTestServerObject(std::shared_ptr<TObjectCount> count);

  com::HRESULT GetIDsOfNames(com::REFIID riid, com::LPOLESTR* names, com::UINT count, com::LCID,
                             com::DISPID* ids) override;
  com::HRESULT Invoke(com::DISPID id, com::REFIID riid, com::LCID, com::WORD flags, com::DISPPARAMS* params,
                      com::VARIANT* result, com::EXCEPINFO* exception, com::UINT* argError) override;

 private:
  ~TTestServerObject() override;
  std::shared_ptr<TObjectCount> FCount;
};

// Makes TTestServerObjects; counts them in its TObjectCount.
class TTestClassFactory final : public com::TComObject<com::IClassFactory> {
 public:
  explicit TTestClassFactory(std::shared_ptr<TObjectCount> count) : FCount(std::move(count)) {}
  com::HRESULT CreateInstance(com::IUnknown* outer, com::REFIID riid, void** object) override;
  com::HRESULT LockServer(com::BOOL) override { return com::S_OK; }

 private:
  std::shared_ptr<TObjectCount> FCount;
};

}  // namespace ss::protocol::test
