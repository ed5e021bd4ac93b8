#include "ComTestSupport.h"

#include "platform/comrt/ErrorInfo.h"
#include "platform/base/Errors.h"
#include "platform/comrt/Marshal.h"
#include "platform/text/Text.h"

namespace ss::com::testing {

// Helpers for the COM runtime tests. TApartmentThread runs a COM thread with its own message loop
// and executes posted functions on it. TTestObject is a dispatch object described by a type info
// built once; its methods record calls in a shared TObjectLog that tests inspect. Call invokes a
// dispatch id with arguments given in natural order. MakeObjectOn combines these: it creates a
// test object on an apartment thread and returns a proxy to it through a marshalling stream.
TApartmentThread::TApartmentThread() {
  // The thread initialises COM and records its queue and id before signalling ready. GetMessage
  // returns false on the quit posted by Stop, which ends the loop before CoUninitialize.
  FThread = std::thread([this] {
    CoInitialize(nullptr);
    FQueue = TMessageQueue::Current();
    FThreadId = GetCurrentThreadId();
    FReady.Set();
    MSG msg;
    while (GetMessage(&msg)) DispatchMessage(&msg);
    CoUninitialize();
  });
  // Waiting here ensures FQueue and FThreadId are set before any Run or Stop uses them.
  FReady.Wait(INFINITE);
}

void TApartmentThread::Run(std::function<void()> fn) {
  // The function runs on the apartment thread. WaitServing keeps serving the caller's own
  // apartment meanwhile, so calls back into it can complete. A failure inside fn is rethrown here
  // on the caller.
  auto call = std::make_shared<TFunctionCall>(std::move(fn));
  ASSERT_TRUE(FQueue->PostTask(call));
  ASSERT_TRUE(call->WaitServing());
  call->RethrowIfFailed();
}

void TApartmentThread::Stop() {
  // A second Stop, after the join, returns at once.
  if (!FThread.joinable()) return;
  FQueue->PostQuit(0);
  FThread.join();
}

// ---- the test object ----

TTypeInfo& TTestObject::Type() {
  // Built once, on the first call, and shared by every TTestObject. Each method is bound to its
  // dispatch id. Name has a getter and a setter under the same id, kName.
  static TComPtr<TTypeInfo> info =
      TTypeInfoBuilder<ITestObject>(u"ITestObject", IID_ITestObject)
          .Method<&ITestObject::Add>(u"Add", kAdd, {In(u"a", VT_I4), In(u"b", VT_I4), RetVal(u"sum", VT_I4)})
          .Method<&ITestObject::Concat>(u"Concat", kConcat,
                                        {In(u"a", VT_BSTR), In(u"b", VT_BSTR), RetVal(u"joined", VT_BSTR)})
          .Method<&ITestObject::Swap>(u"Swap", kSwap, {InOut(u"a", VT_I4), InOut(u"b", VT_I4)})
          .Method<&ITestObject::Fail>(u"Fail", kFail, {In(u"code", VT_I4)})
          .PropertyGet<&ITestObject::get_Name>(u"Name", kName, {RetVal(u"value", VT_BSTR)})
          .PropertyPut<&ITestObject::put_Name>(u"Name", kName, {In(u"value", VT_BSTR)})
          .Method<&ITestObject::Echo>(u"Echo", kEcho, {In(u"value", VT_VARIANT), RetVal(u"result", VT_VARIANT)})
          .Method<&ITestObject::Greet>(u"Greet", kGreet, {OptionalIn(u"name"), RetVal(u"text", VT_BSTR)})
          .Method<&ITestObject::Throw>(u"Throw", kThrow)
          .Method<&ITestObject::ThreadId>(u"ThreadId", kThreadId, {RetVal(u"id", VT_I4)})
          .Method<&ITestObject::Bounce>(u"Bounce", kBounce, {In(u"other", VT_DISPATCH), In(u"depth", VT_I4)})
          .Method<&ITestObject::MakeChild>(u"MakeChild", kMakeChild, {RetVal(u"child", VT_DISPATCH)})
          .Method<&ITestObject::Keep>(u"Keep", kKeep, {In(u"value", VT_VARIANT), RetVal(u"previous", VT_VARIANT)})
          .Method<&ITestObject::Nothing>(u"Nothing", kNothing)
          .Method<&ITestObject::Scale>(u"Scale", kScale, {In(u"factor", VT_R8), InOut(u"value", VT_VARIANT)})
          .Build();
  return *info;
}

TTestObject::~TTestObject() {
  // The kept value is cleared first. Then the destruction is logged as "<name>.destroyed" and the
  // Destroyed event that tests check is set.
  FKept.Clear();
  FLog->Add(FName + ".destroyed");
  FLog->Destroyed.Set();
}

HRESULT TTestObject::Add(LONG a, LONG b, LONG* sum) {
  FLog->Add(FName + ".Add");
  *sum = a + b;
  return S_OK;
}

HRESULT TTestObject::Concat(BSTR a, BSTR b, BSTR* joined) {
  // A null BSTR is treated as empty text.
  std::u16string text(a ? a : u"");
  text += b ? b : u"";
  *joined = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return S_OK;
}

HRESULT TTestObject::Swap(LONG* a, LONG* b) {
  std::swap(*a, *b);
  return S_OK;
}

HRESULT TTestObject::Fail(LONG code) {
  TErrorRecord record;
  record.Iid = IID_ITestObject;
  record.Source = u"Test.Object";
  record.Description = u"failed on purpose";
  record.HelpContext = 7;
  // The error record is set before returning, so the caller sees it along with the given code. The
  // code may be any HRESULT the test passes, success or failure.
  SetErrorRecord(record);
  return static_cast<HRESULT>(code);
}

HRESULT TTestObject::get_Name(BSTR* value) {
  const std::u16string name = text::Utf8ToUtf16(FName);
  *value = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
  return S_OK;
}

HRESULT TTestObject::put_Name(BSTR value) {
  FName = text::Utf16ToUtf8(value ? value : u"");
  return S_OK;
}

HRESULT TTestObject::Echo(VARIANT value, VARIANT* result) { return VariantCopy(result, &value); }

HRESULT TTestObject::Greet(VARIANT name, BSTR* text) {
  std::u16string greeting = u"hello ";
  // An omitted optional argument arrives as VT_ERROR with DISP_E_PARAMNOTFOUND, giving "hello
  // nobody". Otherwise the value's text is appended, so "Ann" gives "hello Ann".
  if (name.vt == VT_ERROR && name.scode == DISP_E_PARAMNOTFOUND) {
    greeting += u"nobody";
  } else {
    greeting += TVariant(name).ToU16String();
  }
  *text = SysAllocStringLen(greeting.data(), static_cast<UINT>(greeting.size()));
  return S_OK;
}

HRESULT TTestObject::Throw() {
  try {
    throw EError("thrown inside");
  } catch (const std::exception& e) {
    // The caught exception becomes the method's HRESULT through HandleSafeCallException, with this
    // interface and source.
    return HandleSafeCallException(e, IID_ITestObject, u"Test.Object");
  }
}

HRESULT TTestObject::ThreadId(LONG* id) {
  FLog->Add(FName + ".ThreadId");
  *id = static_cast<LONG>(GetCurrentThreadId());
  return S_OK;
}

HRESULT TTestObject::Bounce(IDispatch* other, LONG depth) {
  FLog->Add(FName + ".Bounce" + std::to_string(depth));
  // Recursion stops at depth 0 or without a partner. With depth 2, A.Bounce2 calls B.Bounce1,
  // which calls A.Bounce0 and stops. Each step is logged with its depth.
  if (depth <= 0 || other == nullptr) return S_OK;
  TVariant self(static_cast<IDispatch*>(this));
  TCallResult r = Call(other, kBounce, {self, Int(depth - 1)});
  return r.Hr;
}

HRESULT TTestObject::MakeChild(IDispatch** child) {
  // The child shares this object's log and is named "<name>.child". Detach hands the reference to
  // the caller.
  auto made = MakeComObject<TTestObject>(FLog, FName + ".child");
  *child = made.Detach();
  return S_OK;
}

HRESULT TTestObject::Keep(VARIANT value, VARIANT* previous) {
  *previous = FKept.Detach();
  return VariantCopy(&FKept, &value);
}

HRESULT TTestObject::Scale(DOUBLE factor, VARIANT* value) {
  // The value is read as a double and multiplied: factor 2 and value 3 give 6. The old contents
  // are freed before the result is written back.
  TVariant scaled(TVariant(*value).ToDouble() * factor);
  VariantClear(value);
  *value = scaled.Detach();
  return S_OK;
}

// ---- calls ----

TCallResult::~TCallResult() {
  // Frees the strings that Invoke may have filled in the exception record.
  SysFreeString(Excep.bstrSource);
  SysFreeString(Excep.bstrDescription);
  SysFreeString(Excep.bstrHelpFile);
}

std::string TCallResult::Description() const {
  return Excep.bstrDescription ? text::Utf16ToUtf8(Excep.bstrDescription) : std::string();
}

TCallResult Call(IDispatch* object, DISPID id, std::vector<VARIANT> args, WORD flags, std::vector<DISPID> named) {
  // IDispatch takes arguments last to first, so {a, b} is passed as rgvarg {b, a}. Empty vectors
  // are passed as null arrays.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), named.empty() ? nullptr : named.data(),
                    static_cast<UINT>(reversed.size()), static_cast<UINT>(named.size())};
  TCallResult result;
  result.Hr = object->Invoke(id, IID_NULL, 0, flags, &params, &result.Value, &result.Excep, &result.ArgErr);
  // By-reference arguments were written through their pointers; copy back
  // the records themselves (a VT_BYREF | VT_VARIANT target may have changed).
  return result;
}

TComPtr<IDispatch> MakeObjectOn(TApartmentThread& home, std::shared_ptr<TObjectLog> log, std::string name) {
  // The object is created and marshalled into the stream on the home thread. The stream is then
  // unmarshalled here, which also releases it, and the result is a proxy to the object.
  IStream* stream = nullptr;
  home.Run([&] {
    auto object = MakeComObject<TTestObject>(std::move(log), std::move(name));
    EXPECT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IDispatch, object->Identity(), &stream), S_OK);
  });
  TComPtr<IDispatch> proxy;
  EXPECT_EQ(CoGetInterfaceAndReleaseStream(stream, IID_IDispatch, reinterpret_cast<void**>(proxy.ReleaseAndGetAddressOf())),
            S_OK);
  return proxy;
}

}  // namespace ss::com::testing
