// Apartments and marshalling between threads: calls run on the object's own
// thread, callbacks to any depth, objects inside arguments and results,
// by-reference arguments, error information, ended apartments, releases on
// the right thread and proxies marshalled again.
#include <gtest/gtest.h>

#include <thread>

#include "ComTestSupport.h"
#include "platform/comrt/Apartment.h"
#include "platform/comrt/ErrorInfo.h"
#include "platform/comrt/Marshal.h"
#include "platform/comrt/Proxy.h"

namespace ss::com {
namespace {

using testing::Call;
using testing::Int;
using testing::kAdd;
using testing::kBounce;
using testing::kConcat;
using testing::kFail;
using testing::kKeep;
using testing::kMakeChild;
using testing::kScale;
using testing::kSwap;
using testing::kThreadId;
using testing::Str;
using testing::TApartmentThread;
using testing::TComScope;
using testing::TObjectLog;
using testing::TTestObject;

// Objects from Remote live on FHome's thread and reach the test as proxies, while Local objects
// live on the test's thread. Both kinds write to the one FLog, so tests can compare which thread
// each call ran on.
class MarshalTest : public ::testing::Test {
 protected:
  TComScope FCom;  // the test's own thread is an apartment too ("thread B")
  // Declared after FCom, so it is built after the test thread's COM is initialised and destroyed
  // (stopped and joined) before it is uninitialised.
  TApartmentThread FHome;  // "thread A"
  std::shared_ptr<TObjectLog> FLog = std::make_shared<TObjectLog>();

  TComPtr<IDispatch> Remote(std::string name = "remote") { return testing::MakeObjectOn(FHome, FLog, std::move(name)); }
  TComPtr<TTestObject> Local(std::string name = "local") { return MakeComObject<TTestObject>(FLog, std::move(name)); }
  // The threads on which calls logged as `what` ran.
  std::vector<DWORD> ThreadsOf(const std::string& prefix) {
    std::vector<DWORD> threads;
    for (const auto& entry : FLog->Snapshot()) {
      // rfind(prefix, 0) == 0 is a starts-with test: "gone.destroyed" matches the prefix
      // "gone.destroyed", and any "remote.Add…" entry matches "remote.Add".
      if (entry.What.rfind(prefix, 0) == 0) threads.push_back(entry.Thread);
    }
    return threads;
  }
};

// The fixture has already initialised this thread, so a second CoInitialize answers S_FALSE and
// needs its own CoUninitialize to keep the count; the apartment survives it. A fresh thread starts
// without an apartment, is refused the multithreaded model with E_NOTIMPL, and loses its apartment
// after the matching CoUninitialize.
TEST_F(MarshalTest, CoInitializeCountsAndRefusesTheMultithreadedApartment) {
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  CoUninitialize();
  EXPECT_NE(TApartment::Current(), nullptr);
  std::thread other([] {
    EXPECT_EQ(TApartment::Current(), nullptr);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), E_NOTIMPL);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    CoUninitialize();
    EXPECT_EQ(TApartment::Current(), nullptr);
  });
  other.join();
}

TEST_F(MarshalTest, ACallThroughAProxyRunsOnTheObjectsThread) {
  auto proxy = Remote();
  auto r = Call(proxy.Get(), kThreadId, {});
  ASSERT_EQ(r.Hr, S_OK);
  EXPECT_EQ(static_cast<DWORD>(r.Value.ToInt()), FHome.ThreadId());
  // The string "40" is accepted for the LONG parameter b and counts as 40, so the sum is 2 + 40 =
  // 42.
  auto sum = Call(proxy.Get(), kAdd, {Int(2), Str(u"40")});
  ASSERT_EQ(sum.Hr, S_OK);
  EXPECT_EQ(sum.Value.ToInt(), 42);
  EXPECT_EQ(ThreadsOf("remote.Add"), std::vector<DWORD>{FHome.ThreadId()});
}

TEST_F(MarshalTest, CallbacksIntoTheCallersApartmentWorkThreeLevelsDeep) {
  auto remote = Remote("a");
  auto local = Local("b");
  // Passing the local object into a call to thread A makes thread A hold a proxy back to the test
  // thread's apartment.
  TVariant localArg(static_cast<IDispatch*>(local.Get()));
  // b -> a.Bounce(b, 3) -> b.Bounce(a, 2) -> a.Bounce(b, 1) -> b.Bounce(a, 0)
  auto r = Call(remote.Get(), kBounce, {localArg, Int(3)});
  ASSERT_EQ(r.Hr, S_OK);
  const DWORD a = FHome.ThreadId();
  const DWORD b = GetCurrentThreadId();
  std::vector<std::string> order;
  std::vector<DWORD> threads;
  for (const auto& entry : FLog->Snapshot()) {
    order.push_back(entry.What);
    threads.push_back(entry.Thread);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"a.Bounce3", "b.Bounce2", "a.Bounce1", "b.Bounce0"}));
  EXPECT_EQ(threads, (std::vector<DWORD>{a, b, a, b}));
}

TEST_F(MarshalTest, AnObjectReturnedFromAnotherThreadIsCalledOnItsOwnThread) {
  auto remote = Remote();
  // MakeChild creates the child on thread A, so the result arrives as a proxy, and calls through
  // it run on FHome.
  auto made = Call(remote.Get(), kMakeChild, {});
  ASSERT_EQ(made.Hr, S_OK);
  ASSERT_EQ(made.Value.vt, VT_DISPATCH);
  EXPECT_TRUE(ProxyTarget(made.Value.pdispVal) != nullptr);
  auto r = Call(made.Value.pdispVal, kThreadId, {});
  ASSERT_EQ(r.Hr, S_OK);
  EXPECT_EQ(static_cast<DWORD>(r.Value.ToInt()), FHome.ThreadId());
}

TEST_F(MarshalTest, AnObjectSentAwayAndBackIsTheObjectItself) {
  auto remote = Remote();
  auto local = Local();
  TVariant arg(static_cast<IDispatch*>(local.Get()));
  ASSERT_EQ(Call(remote.Get(), kKeep, {arg}).Hr, S_OK);
  // The remote object keeps a proxy to ours; asking for it back unwraps it.
  auto back = Call(remote.Get(), kKeep, {TVariant()});
  ASSERT_EQ(back.Hr, S_OK);
  ASSERT_EQ(back.Value.vt, VT_DISPATCH);
  EXPECT_EQ(back.Value.pdispVal, static_cast<IDispatch*>(local.Get()));
}

TEST_F(MarshalTest, ObjectsInsideArraysTravelAsProxies) {
  auto remote = Remote();
  auto local = Local("inarray");
  // Two elements are allocated but only index 0 is filled; element 1 stays empty. The object
  // inside the array is marshalled like a top-level argument and comes back unwrapped.
  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  LONG index = 0;
  TVariant first(static_cast<IDispatch*>(local.Get()));
  ASSERT_EQ(SafeArrayPutElement(array, &index, &first), S_OK);
  TVariant arg = TVariant::AdoptArray(array);
  ASSERT_EQ(Call(remote.Get(), kKeep, {arg}).Hr, S_OK);
  auto back = Call(remote.Get(), kKeep, {TVariant()});
  ASSERT_EQ(back.Value.vt, VT_ARRAY | VT_VARIANT);
  TVariant element;
  ASSERT_EQ(SafeArrayGetElement(back.Value.parray, &index, &element), S_OK);
  ASSERT_EQ(element.vt, VT_DISPATCH);
  EXPECT_EQ(element.pdispVal, static_cast<IDispatch*>(local.Get()));
}

// Swap writes through both pointers on thread A. The by-reference variants carry the caller's
// storage across, and the new values reach a and b here.
TEST_F(MarshalTest, ByReferenceArgumentsAreWrittenBack) {
  auto remote = Remote();
  LONG a = 1, b = 2;
  VARIANT refA, refB;
  refA.vt = VT_BYREF | VT_I4;
  refA.plVal = &a;
  refB.vt = VT_BYREF | VT_I4;
  refB.plVal = &b;
  ASSERT_EQ(Call(remote.Get(), kSwap, {refA, refB}).Hr, S_OK);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 1);

  // INT and UINT have no array element size, yet their storage comes back too.
  INT c = 5;
  UINT d = 6;
  VARIANT refC, refD;
  refC.vt = VT_BYREF | VT_INT;
  refC.pintVal = &c;
  refD.vt = VT_BYREF | VT_UINT;
  refD.puintVal = &d;
  // Swap takes LONG pointers, yet VT_INT and VT_UINT storage still receives the swapped values: 5
  // and 6 become 6 and 5.
  ASSERT_EQ(Call(remote.Get(), kSwap, {refC, refD}).Hr, S_OK);
  EXPECT_EQ(c, 6);
  EXPECT_EQ(d, 5u);

  TVariant held(3.0);
  VARIANT refHeld;
  refHeld.vt = VT_BYREF | VT_VARIANT;
  refHeld.pvarVal = &held;
  // Scale multiplies the held variant in place: 3.0 × 2.5 = 7.5, and the type stays VT_R8.
  ASSERT_EQ(Call(remote.Get(), kScale, {TVariant(2.5), refHeld}).Hr, S_OK);
  EXPECT_EQ(held.vt, VT_R8);
  EXPECT_DOUBLE_EQ(held.dblVal, 7.5);
}

TEST_F(MarshalTest, ObjectsPassedByReferenceTravelBothWays) {
  auto remote = Remote();
  auto local = Local("byref");
  // An object by reference: the callee sees a proxy and echoes it back as a
  // by-reference value, which must come home as the object itself.
  IDispatch* held = local.Get();
  // ref points at the local variable held. After the call, held must again be the object itself,
  // not a proxy left by the write-back.
  VARIANT ref;
  ref.vt = VT_BYREF | VT_DISPATCH;
  ref.ppdispVal = &held;
  auto echoed = Call(remote.Get(), testing::kEcho, {ref});
  ASSERT_EQ(echoed.Hr, S_OK);
  ASSERT_EQ(echoed.Value.vt, VT_DISPATCH);
  EXPECT_EQ(echoed.Value.pdispVal, static_cast<IDispatch*>(local.Get()));
  EXPECT_EQ(held, static_cast<IDispatch*>(local.Get()));

  // An object written into a by-reference variant on the far side arrives as
  // a proxy that calls the object on its own thread.
  auto child = Call(remote.Get(), kMakeChild, {});
  TVariant slot(child.Value);
  child.Value.Clear();
  VARIANT refSlot;
  refSlot.vt = VT_BYREF | VT_VARIANT;
  refSlot.pvarVal = &slot;
  // The slot holds a proxy to an object on thread A; after Echo writes it back, the slot still
  // holds a dispatch pointer whose calls run on FHome.
  ASSERT_EQ(Call(remote.Get(), testing::kEcho, {refSlot}).Hr, S_OK);
  ASSERT_EQ(slot.vt, VT_DISPATCH);
  auto r = Call(slot.pdispVal, kThreadId, {});
  EXPECT_EQ(static_cast<DWORD>(r.Value.ToInt()), FHome.ThreadId());
}

// The object's failure arrives as DISP_E_EXCEPTION, with the passed code in scode. The
// description, help context 7 and source "Test.Object" come from the error record that Fail leaves
// on thread A.
TEST_F(MarshalTest, AFailingCallBringsItsExceptionRecordAndErrorInformationBack) {
  auto remote = Remote();
  auto r = Call(remote.Get(), kFail, {Int(static_cast<std::int32_t>(E_ACCESSDENIED))});
  ASSERT_EQ(r.Hr, DISP_E_EXCEPTION);
  EXPECT_EQ(r.Excep.scode, E_ACCESSDENIED);
  EXPECT_EQ(r.Description(), "failed on purpose");
  EXPECT_EQ(r.Excep.dwHelpContext, 7u);
  ASSERT_NE(r.Excep.bstrSource, nullptr);
  EXPECT_EQ(std::u16string(r.Excep.bstrSource), u"Test.Object");
}

TEST_F(MarshalTest, GetIDsOfNamesGoesToTheObject) {
  auto remote = Remote();
  std::u16string name = u"concat";
  LPOLESTR names[] = {name.data()};
  DISPID id = 0;
  // The lower-case "concat" resolves to kConcat, so the name lookup behind the proxy ignores case.
  // Here GetTypeInfoCount also answers through the proxy.
  EXPECT_EQ(remote->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, kConcat);
  UINT count = 0;
  EXPECT_EQ(remote->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
}

TEST_F(MarshalTest, TheLastReleaseOfAProxyReleasesTheObjectOnItsThread) {
  auto remote = Remote("gone");
  remote.Reset();
  // Dropping the last reference destroys the object on thread A, not here, so the test waits up to
  // 5 s for the Destroyed event.
  ASSERT_TRUE(FLog->Destroyed.Wait(5000));
  EXPECT_EQ(ThreadsOf("gone.destroyed"), std::vector<DWORD>{FHome.ThreadId()});
}

TEST_F(MarshalTest, CallsIntoAnEndedApartmentFailWithDisconnected) {
  auto remote = Remote("ended");
  // Stop joins thread A, so by the next line its apartment has ended, and the object it handed out
  // has already been destroyed.
  FHome.Stop();
  // Ending the apartment released what it had handed out.
  EXPECT_TRUE(FLog->Destroyed.IsSet());
  // Both dispatched calls and plain IDispatch methods on the proxy fail with RPC_E_DISCONNECTED
  // once the home apartment is gone.
  EXPECT_EQ(Call(remote.Get(), kThreadId, {}).Hr, RPC_E_DISCONNECTED);
  UINT count = 0;
  EXPECT_EQ(remote->GetTypeInfoCount(&count), RPC_E_DISCONNECTED);
}

TEST_F(MarshalTest, ACallWaitingInTheQueueOfAnEndingApartmentFailsWithDisconnected) {
  auto remote = Remote("busy");
  TEvent blocked;
  bool queued = false;
  // Keep thread A busy until the next call waits in its queue; then end its
  // apartment with the call still there.
  std::thread blocker([&] {
    // Run waits until the job ends, so it is called from its own thread to keep the test thread
    // free. The job signals, waits up to 10 s for a task to reach A's queue, then ends the
    // apartment without serving that task.
    FHome.Run([&] {
      blocked.Set();
      queued = TMessageQueue::Current()->WaitForTask(10000);
      CoUninitialize();
    });
  });
  blocked.Wait(INFINITE);
  // The stream carries the proxy to the caller thread, which unpacks it in its own apartment. That
  // thread's call then waits in A's queue.
  IStream* stream = nullptr;
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, remote.Get(), &stream), S_OK);
  HRESULT hr = S_OK;
  std::thread caller([&] {
    TComScope com;
    TComPtr<IDispatch> mine;
    ASSERT_EQ(CoGetInterfaceAndReleaseStream(stream, IID_IDispatch, reinterpret_cast<void**>(mine.ReleaseAndGetAddressOf())), S_OK);
    hr = Call(mine.Get(), kThreadId, {}).Hr;
  });
  // The caller returns only once its queued call has been failed by A's CoUninitialize, and
  // blocker finishes when Run returns after that.
  caller.join();
  blocker.join();
  EXPECT_TRUE(queued) << "the call never reached thread A's queue";
  EXPECT_EQ(hr, RPC_E_DISCONNECTED);
}

TEST_F(MarshalTest, AProxyMarshalledAgainPointsStraightAtTheObject) {
  auto remote = Remote("target");
  auto firstHop = ProxyTarget(remote.Get());
  ASSERT_TRUE(firstHop);
  IStream* stream = nullptr;
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, remote.Get(), &stream), S_OK);
  // The stream still holds the object, so releasing the proxy here does not end it before the
  // third thread unpacks.
  remote.Reset();
  std::thread third([&] {
    TComScope com;
    TComPtr<IDispatch> again;
    ASSERT_EQ(CoGetInterfaceAndReleaseStream(stream, IID_IDispatch, reinterpret_cast<void**>(again.ReleaseAndGetAddressOf())), S_OK);
    // The new proxy has the same Owner as the first one, so its calls go straight to thread A
    // instead of passing through the test thread.
    EXPECT_EQ(ProxyTarget(again.Get())->Owner(), firstHop->Owner());
    auto r = Call(again.Get(), kThreadId, {});
    ASSERT_EQ(r.Hr, S_OK);
    EXPECT_EQ(static_cast<DWORD>(r.Value.ToInt()), FHome.ThreadId());
  });
  third.join();
}

TEST_F(MarshalTest, UnpackingOnTheObjectsOwnThreadGivesTheObjectItself) {
  auto local = Local();
  IStream* stream = nullptr;
  // The interface is marshalled and unpacked in the same apartment, so the same Identity pointer
  // comes back instead of a proxy. The caller then owns one reference and releases it.
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IUnknown, local->Identity(), &stream), S_OK);
  IUnknown* back = nullptr;
  ASSERT_EQ(CoGetInterfaceAndReleaseStream(stream, IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK);
  EXPECT_EQ(back, local->Identity());
  back->Release();
}

TEST_F(MarshalTest, MarshallingNeedsAnApartmentAndAnInterfaceWithAProxy) {
  auto local = Local();
  IStream* stream = nullptr;
  // ITestObject and IClassFactory are refused with E_NOINTERFACE. A thread that never called
  // CoInitialize gets CO_E_NOTINITIALIZED, even for IDispatch.
  EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(testing::IID_ITestObject, local->Identity(), &stream), E_NOINTERFACE);
  EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IClassFactory, local->Identity(), &stream), E_NOINTERFACE);
  std::thread bare([&] {
    IStream* s = nullptr;
    EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, local->Identity(), &s), CO_E_NOTINITIALIZED);
  });
  bare.join();
}

TEST_F(MarshalTest, AnUnpackedStreamGivesItsHoldBack) {
  auto remote = Remote("streamed");
  IStream* stream = nullptr;
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, remote.Get(), &stream), S_OK);
  // The stream holds its own reference: the object survives the proxy's release, and it dies on
  // thread A only when the unread stream is released.
  remote.Reset();
  EXPECT_FALSE(FLog->Destroyed.IsSet());
  stream->Release();
  EXPECT_TRUE(FLog->Destroyed.Wait(5000));
}

}  // namespace
}  // namespace ss::com
