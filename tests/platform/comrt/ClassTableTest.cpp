// The class-object table: publication in the registering apartment,
// suspension, single use, revocation, and the server process's counts.
#include <gtest/gtest.h>

#include <thread>

#include "ComTestSupport.h"
#include "platform/comrt/Activation.h"
#include "platform/comrt/ClassFactory.h"
#include "platform/comrt/ClassTable.h"
#include "platform/comrt/Proxy.h"
#include "platform/comrt/Synchronize.h"

namespace ss::com {
namespace {

using namespace testing;

// {2D4A6C80-93B1-4E57-A0F2-6B8C1D3E5F70}
constexpr CLSID kClass{0x2D4A6C80, 0x93B1, 0x4E57, {0xA0, 0xF2, 0x6B, 0x8C, 0x1D, 0x3E, 0x5F, 0x70}};
// The contexts a client asks for. Registrations below are made for CLSCTX_LOCAL_SERVER, which this
// set includes.
constexpr DWORD kSocketContext = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// Makes TTestObjects on the thread that calls it, logging where.
class TTestFactory final : public TComObject<IClassFactory> {
 public:
  explicit TTestFactory(std::shared_ptr<TObjectLog> log) : FLog(std::move(log)) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    // Aggregation is refused before anything is logged.
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    FLog->Add("factory.CreateInstance");
    // The object is named "made" and shares the factory's log. The caller receives it as the
    // interface asked for.
    return MakeComObject<TTestObject>(FLog, "made")->QueryInterface(riid, ppv);
  }
  // Locking the server has no effect in this factory.
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  std::shared_ptr<TObjectLog> FLog;
};

class ClassTableTest : public ::testing::Test {
 protected:
  TComScope FCom;  // the test's thread is the registering ("main") apartment
  std::shared_ptr<TObjectLog> FLog = std::make_shared<TObjectLog>();
  TComPtr<TTestFactory> FFactory = MakeComObject<TTestFactory>(FLog);

  // Publishes the factory under kClass for the local-server context with the given REGCLS flags. A
  // nonzero cookie is expected.
  DWORD Register(DWORD flags) {
    DWORD cookie = 0;
    EXPECT_EQ(CoRegisterClassObject(kClass, FFactory.Get(), CLSCTX_LOCAL_SERVER, flags, &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    return cookie;
  }
  // CoCreateInstance on another COM thread while this one serves its queue.
  HRESULT CreateElsewhere(LONG* threadOfObject = nullptr) {
    HRESULT hr = E_FAIL;
    TEvent done;
    std::thread client([&] {
      {
        TComScope com;
        TComPtr<IUnknown> object;
        hr = CoCreateInstance(kClass, nullptr, kSocketContext, IID_IUnknown,
                              reinterpret_cast<void**>(object.ReleaseAndGetAddressOf()));
        if (SUCCEEDED(hr) && threadOfObject != nullptr) {
          auto dispatch = QueryAs<IDispatch>(object.Get());
          *threadOfObject = Call(dispatch.Get(), kThreadId, {}).Value.ToInt();
        }
      }
      done.Set();
    });
    WaitForEventServing(done, INFINITE);
    client.join();
    return hr;
  }
};

TEST_F(ClassTableTest, ARequestFromAnotherThreadIsServedInTheRegisteringApartment) {
  const DWORD cookie = Register(REGCLS_MULTIPLEUSE);
  LONG objectThread = 0;
  ASSERT_EQ(CreateElsewhere(&objectThread), S_OK);
  // The object was made and runs in this, the registering, apartment.
  EXPECT_EQ(static_cast<DWORD>(objectThread), GetCurrentThreadId());
  auto log = FLog->Snapshot();
  ASSERT_FALSE(log.empty());
  // The factory's own log entry is first and was written on this thread.
  EXPECT_EQ(log.front().What, "factory.CreateInstance");
  EXPECT_EQ(log.front().Thread, GetCurrentThreadId());
  EXPECT_EQ(CreateElsewhere(), S_OK);  // multiple use
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

TEST_F(ClassTableTest, ASuspendedClassObjectIsHiddenUntilResumed) {
  // The class object is registered suspended, so it stays hidden until CoResumeClassObjects.
  const DWORD cookie = Register(REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED);
  EXPECT_EQ(CreateElsewhere(), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoResumeClassObjects(), S_OK);
  EXPECT_EQ(CreateElsewhere(), S_OK);
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

TEST_F(ClassTableTest, ASingleUseClassObjectServesOneRequest) {
  const DWORD cookie = Register(REGCLS_SINGLEUSE);
  EXPECT_EQ(CreateElsewhere(), S_OK);
  // A single-use object serves only its first request. Revoking it afterwards still succeeds.
  EXPECT_EQ(CreateElsewhere(), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

TEST_F(ClassTableTest, InTheSameApartmentTheObjectItselfIsReturned) {
  const DWORD cookie = Register(REGCLS_MULTIPLEUSE);
  TComPtr<IDispatch> object;
  // A request from the registering apartment gets the object itself, not a proxy.
  ASSERT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                             reinterpret_cast<void**>(object.ReleaseAndGetAddressOf())),
            S_OK);
  EXPECT_EQ(ProxyTarget(object.Get()), nullptr);
  // Only the registered contexts find it.
  TComPtr<IUnknown> none;
  // Only CLSCTX_LOCAL_SERVER was registered, so an in-process request does not find the class.
  EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(none.ReleaseAndGetAddressOf())),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

TEST_F(ClassTableTest, RevokingChecksTheCookieAndTheApartment) {
  const DWORD cookie = Register(REGCLS_MULTIPLEUSE);
  std::thread other([&] {
    TComScope com;
    EXPECT_EQ(CoRevokeClassObject(cookie), RPC_E_WRONG_THREAD);
  });
  other.join();
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  // Revoking a second time finds nothing registered.
  EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
  EXPECT_EQ(CreateElsewhere(), REGDB_E_CLASSNOTREG);
}

TEST_F(ClassTableTest, AnEndingApartmentTakesItsClassObjectsAlong) {
  // The server apartment ends without revoking; its class object is dropped along with it.
  std::thread server([&] {
    TComScope com;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(kClass, FFactory.Get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  });
  server.join();
  TComPtr<IUnknown> none;
  EXPECT_EQ(CoCreateInstance(kClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(none.ReleaseAndGetAddressOf())),
            REGDB_E_CLASSNOTREG);
}

TEST_F(ClassTableTest, RegistrationNeedsAnApartment) {
  std::thread bare([&] {
    // The cookie starts at 1 to show that a failed registration writes zero.
    DWORD cookie = 1;
    EXPECT_EQ(CoRegisterClassObject(kClass, FFactory.Get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(cookie, 0u);
  });
  bare.join();
}

TEST_F(ClassTableTest, TheLastServerProcessReleaseSuspendsClassObjects) {
  const DWORD cookie = Register(REGCLS_MULTIPLEUSE);
  // Each AddRef returns the new count.
  EXPECT_EQ(CoAddRefServerProcess(), 1u);
  EXPECT_EQ(CoAddRefServerProcess(), 2u);
  EXPECT_EQ(CoReleaseServerProcess(), 1u);
  EXPECT_EQ(CreateElsewhere(), S_OK);
  // The release that reaches zero suspends class objects, so the next request fails.
  EXPECT_EQ(CoReleaseServerProcess(), 0u);
  EXPECT_EQ(CreateElsewhere(), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoReleaseServerProcess(), 0u);  // never below zero
  // Resumes the class objects that the last release suspended, then revokes the registration.
  CoResumeClassObjects();
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

TEST_F(ClassTableTest, AnExternalLockKeepsAnObjectAlive) {
  auto log = std::make_shared<TObjectLog>();
  auto made = MakeComObject<TTestObject>(log);
  // A raw pointer without a reference of its own. It stays valid while the external lock holds the
  // object.
  IUnknown* object = made->Identity();
  EXPECT_EQ(CoLockObjectExternal(object, 1, 1), S_OK);
  made.Reset();
  EXPECT_FALSE(log->Destroyed.IsSet());
  // Unlocking with the last-unlock-releases flag drops the final reference, and the object is
  // destroyed.
  EXPECT_EQ(CoLockObjectExternal(object, 0, 1), S_OK);
  EXPECT_TRUE(log->Destroyed.IsSet());
}

}  // namespace
}  // namespace ss::com
