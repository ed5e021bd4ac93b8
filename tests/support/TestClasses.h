// The classes protocol tests create by name, and their registration in the
// test's own registry root (a TTempSysRoot):
//
//   kAppServerProgId          TTestServerObject; "Sockets" = "1"; in the
//                             application-server category; listed by the
//                             server-list scan (ProgID, TypeLib, Version,
//                             "Corvane Fennock")
//   SocketServer.Unmarked     TTestServerObject; no "Sockets" value
//   SocketServer.Refused      TTestServerObject; "Sockets" = "0"; in the category
//   SocketServer.Typed        TTypedTestObject (a dual interface answered
//                             from type information); "Sockets" = "1"
//   SocketServer.Control      registered like the first but as a control:
//                             never in the server list
//   the test interceptor      the shared library of interceptor/, by class id
//
// TTestClassObjects publishes the class objects on the calling thread's
// apartment for its lifetime; create and destroy it on the same thread (the
// serving thread, in OnStart and OnEnd).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/com/ComTypes.h"
#include "platform/comrt/DispatchImpl.h"
#include "protocol/AppServerName.h"
#include "support/TempSysRoot.h"
#include "support/TestServerObject.h"

namespace ss::protocol::test {

inline constexpr com::CLSID CLSID_TestServer{
    0x6E1C2A10, 0x51B3, 0x4C8E, {0x9D, 0x21, 0x3A, 0x7F, 0x00, 0x10, 0x20, 0x01}};
inline constexpr com::CLSID CLSID_TestUnmarked{
    0x6E1C2A10, 0x51B3, 0x4C8E, {0x9D, 0x21, 0x3A, 0x7F, 0x00, 0x10, 0x20, 0x02}};
inline constexpr com::CLSID CLSID_TestRefused{
    0x6E1C2A10, 0x51B3, 0x4C8E, {0x9D, 0x21, 0x3A, 0x7F, 0x00, 0x10, 0x20, 0x03}};
inline constexpr com::CLSID CLSID_TestTyped{
    0x6E1C2A10, 0x51B3, 0x4C8E, {0x9D, 0x21, 0x3A, 0x7F, 0x00, 0x10, 0x20, 0x04}};
inline constexpr com::CLSID CLSID_TestControl{
    0x6E1C2A10, 0x51B3, 0x4C8E, {0x9D, 0x21, 0x3A, 0x7F, 0x00, 0x10, 0x20, 0x05}};

// The stand-in for the application server answers to its name.
inline constexpr const char* kTestServerProgId = kAppServerProgId;

// The run-length interceptor of the test library (interceptor/), registered
// as an in-process server by RegisterTestClasses.
inline constexpr char kTestInterceptorClassIdText[] = "{6E1C2A10-51B3-4C8E-9D21-3A7F00103001}";

// Writes the registrations listed above into HKEY_CLASSES_ROOT of the test's
// registry root (the one SOCKETSERVER_SYSROOT names now).
void RegisterTestClasses(const ss::testing::TTempSysRoot& root);

// A dual interface answered from type information, to show the interpreter
// working with the runtime's Invoke: coercion, [in, out] arguments written
// back, a failure carried as error information.
// {6E1C2A10-51B3-4C8E-9D21-3A7F00102099}
inline constexpr com::IID IID_ITypedTest{0x6E1C2A10, 0x51B3, 0x4C8E, {0x9D, 0x21, 0x3A, 0x7F, 0x00, 0x10, 0x20, 0x99}};

enum : com::DISPID { kTypedRepeat = 1, kTypedScale = 2, kTypedFail = 3 };

class ITypedTest : public com::IDispatch {
 public:
  static constexpr const com::IID& Iid = IID_ITypedTest;
  // text repeated `times` times.
  virtual com::HRESULT Repeat(com::BSTR text, com::LONG times, com::BSTR* result) = 0;
  // value := value * factor ([in, out] long).
  virtual com::HRESULT Scale(com::LONG* value, com::LONG factor) = 0;
  // Fails with kTypedFailMessage as error information.
  virtual com::HRESULT Fail() = 0;

 protected:
  ~ITypedTest() = default;
};

inline constexpr char kTypedFailMessage[] = "类型化对象失败: typed failure";
inline constexpr char16_t kTypedSource[] = u"SocketServer.Typed";

class TTypedTestObject final : public com::TComObject<com::TDispatchImpl<ITypedTest>> {
 public:
  com::HRESULT Repeat(com::BSTR text, com::LONG times, com::BSTR* result) override;
  com::HRESULT Scale(com::LONG* value, com::LONG factor) override;
  com::HRESULT Fail() override;

 protected:
  com::TTypeInfo& DispatchTypeInfo() const override;
};

// The class objects of the test classes, published on the calling thread.
class TTestClassObjects {
 public:
  explicit TTestClassObjects(std::shared_ptr<TObjectCount> count);
  ~TTestClassObjects();
  TTestClassObjects(const TTestClassObjects&) = delete;
  TTestClassObjects& operator=(const TTestClassObjects&) = delete;

 private:
  std::vector<com::DWORD> FCookies;
};

}  // namespace ss::protocol::test
