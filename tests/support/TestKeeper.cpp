/*
 * Provides the keeper test object and the code that makes it reachable. RegisterKeeperClasses
 * writes both keeper classes into the registry. TKeeperClassObjects publishes one class factory on
 * the calling thread, and TKeeperThread publishes the other on a thread that runs its own message
 * loop. Every factory hands each new TTestKeeper the same shared TKeeperLog. TTestKeeper::Invoke
 * keeps an IDispatch the client passes in and calls it back, either at once, later from a posted
 * TLaterCall, or from its destructor. The later and release-time calls record their HRESULT and
 * result text in the log, which a test thread reads through WaitFor or Entries.
 */
#include "support/TestKeeper.h"

#include <stdexcept>
#include <string_view>

#include "platform/base/Errors.h"
#include "platform/comrt/Apartment.h"
#include "platform/comrt/ClassFactory.h"
#include "platform/comrt/ClassTable.h"
#include "platform/comrt/MessageQueue.h"
#include "platform/registry/RegistryApi.h"
#include "platform/text/Text.h"

namespace ss::protocol::test {

using namespace com;
namespace reg = ss::registry;

namespace {

// One entry of the name table that GetIDsOfNames scans linearly, comparing names without regard to
// case.
struct TKeeperName {
  std::u16string_view Name;
  DISPID Id;
};

constexpr TKeeperName kKeeperNames[] = {
    {u"Keep", kKeep},           {u"Drop", kDrop},           {u"CallKept", kCallKept},
    {u"BumpKept", kBumpKept},   {u"LookupTwo", kLookupTwo}, {u"CallKeptLater", kCallKeptLater},
    {u"CallOnRelease", kCallOnRelease}, {u"ThreadId", kThreadId},
};

// Clears the old contents first so any string or object already in result is freed; a null result,
// when the caller wants no value, is skipped.
void SetInteger(VARIANT* result, LONG value) {
  if (!result) return;
  VariantClear(result);
  result->vt = VT_I4;
  result->lVal = value;
}

// Argument i in declaration order.
const VARIANT& Argument(const DISPPARAMS& params, UINT i) { return params.rgvarg[params.cArgs - 1 - i]; }

std::u16string TextOf(const VARIANT& value) { return TVariant(value).ToU16String(); }

// VT_EMPTY becomes "", the log's mark for no result; a value that cannot be converted to text is
// logged by its type name, so the entry still records something.
std::string AsText(const VARIANT& value) {
  if (value.vt == VT_EMPTY) return "";
  try {
    return TVariant(value).ToUtf8();
  } catch (const std::exception&) {
    return VarTypeName(value.vt);
  }
}

// object.name() as a method with no arguments, for the log.
TKeeperLog::TEntry CallByName(IDispatch* object, std::u16string name) {
  // A failed name lookup is logged with its HRESULT and empty text, and no call is made.
  DISPID id = DISPID_UNKNOWN;
  // The name is taken by value so this local copy can supply the mutable pointer that
  // GetIDsOfNames takes.
  LPOLESTR names[1] = {name.data()};
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  if (FAILED(hr)) return {hr, ""};
  DISPPARAMS none{};
  TVariant result;
  hr = object->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr);
  return {hr, AsText(result)};
}

// A call the keeper makes once the call that asked for it has returned.
class TLaterCall final : public TMessageTask {
 public:
  // The task holds its own reference to the kept object, so the object stays alive until Run even
  // if the keeper drops it in the meantime.
  TLaterCall(TComPtr<IDispatch> kept, std::u16string name, std::shared_ptr<TKeeperLog> log)
      : FKept(std::move(kept)), FName(std::move(name)), FLog(std::move(log)) {}
  // Run is noexcept, so an exception from the call or the conversion is turned into an
  // E_UNEXPECTED log entry holding its message.
  void Run() noexcept override {
    try {
      FLog->Add(CallByName(FKept.Get(), FName));
    } catch (const std::exception& e) {
      FLog->Add({E_UNEXPECTED, e.what()});
    }
    FKept = nullptr;  // released on the keeper's thread
  }

 private:
  TComPtr<IDispatch> FKept;
  std::u16string FName;
  std::shared_ptr<TKeeperLog> FLog;
};

class TKeeperFactory final : public TComObject<IClassFactory> {
 public:
  explicit TKeeperFactory(std::shared_ptr<TKeeperLog> log) : FLog(std::move(log)) {}
  // Each call makes a new keeper sharing this factory's log; the requested interface comes from
  // QueryInterface, so an unsupported riid fails here.
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    TComPtr<TTestKeeper> keeper = MakeComObject<TTestKeeper>(FLog);
    return keeper->QueryInterface(riid, object);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  std::shared_ptr<TKeeperLog> FLog;
};

// REGCLS_MULTIPLEUSE lets one registration serve every creation, in process or from another
// process; the returned cookie is what CoRevokeClassObject takes later, and a failed registration
// goes through OleCheck.
DWORD Publish(const CLSID& classId, std::shared_ptr<TKeeperLog> log) {
  TComPtr<TKeeperFactory> factory = MakeComObject<TKeeperFactory>(std::move(log));
  DWORD cookie = 0;
  OleCheck(CoRegisterClassObject(classId, factory->Identity(), CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                 REGCLS_MULTIPLEUSE, &cookie));
  return cookie;
}

// Creates or opens the key under HKEY_CLASSES_ROOT and sets one string value; if either step
// fails, a runtime_error naming the key path is thrown.
void SetString(const std::string& keyPath, const std::string& valueName, const std::string& text) {
  reg::HKEY key{};
  if (reg::RegCreateKeyEx(reg::HKEY_CLASSES_ROOT, keyPath, reg::KEY_ALL_ACCESS, &key) != reg::ERROR_SUCCESS ||
      reg::RegSetStringValue(key, valueName, text) != reg::ERROR_SUCCESS) {
    throw std::runtime_error("cannot write the test registration " + keyPath);
  }
  reg::RegCloseKey(key);
}

// Writes links in both directions: the class key names its ProgID, and the ProgID key names the
// class id, so a lookup works from either side; the "Sockets" value is written as "1" on the class
// key.
void Register(const CLSID& classId, const std::string& progId) {
  const std::string classKey = "CLSID\\" + GuidToString(classId);
  SetString(classKey, "", progId + " test class");
  SetString(classKey, "Sockets", "1");
  SetString(classKey + "\\ProgID", "", progId);
  SetString(progId + "\\Clsid", "", GuidToString(classId));
}

}  // namespace

// ---- TKeeperLog ------------------------------------------------------------

void TKeeperLog::Add(TEntry entry) {
  {
    // The lock is released before notify_all, so woken waiters do not block straight away on the
    // mutex.
    std::lock_guard lock(FLock);
    FEntries.push_back(std::move(entry));
  }
  FChanged.notify_all();
}

std::vector<TKeeperLog::TEntry> TKeeperLog::WaitFor(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(FLock);
  // The predicate covers spurious wakeups and entries added before the wait; on timeout fewer than
  // count entries come back, so the caller must check the size.
  FChanged.wait_for(lock, limit, [&] { return FEntries.size() >= count; });
  return FEntries;
}

std::vector<TKeeperLog::TEntry> TKeeperLog::Entries() {
  std::lock_guard lock(FLock);
  return FEntries;
}

// ---- TTestKeeper -----------------------------------------------------------

TTestKeeper::~TTestKeeper() {
  // Runs on the thread that makes the final release; the call happens only when an object is kept
  // and a name was set, and its outcome is logged.
  if (FKept && !FOnRelease.empty()) FLog->Add(CallByName(FKept.Get(), FOnRelease));
}

// Every slot is filled: an unknown or null name leaves DISPID_UNKNOWN and turns the overall result
// into DISP_E_UNKNOWNNAME, while the known names still get their ids.
HRESULT TTestKeeper::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (!names || !ids) return E_POINTER;
  HRESULT hr = S_OK;
  for (UINT i = 0; i < count; ++i) {
    ids[i] = DISPID_UNKNOWN;
    for (const TKeeperName& method : kKeeperNames) {
      if (names[i] && text::EqualsNoCase(std::u16string_view(names[i]), method.Name)) ids[i] = method.Id;
    }
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT TTestKeeper::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result,
                            EXCEPINFO* exception, UINT* argError) {
  if (!params) return E_POINTER;
  const UINT argCount = params->cArgs;
  // Checks the exact count first, then whether an object is kept; e.g. needs(2, true) with two
  // arguments and nothing kept gives E_POINTER.
  auto needs = [&](UINT wanted, bool kept) {
    if (argCount != wanted) return DISP_E_BADPARAMCOUNT;
    return kept && !FKept ? E_POINTER : S_OK;
  };
  auto lookUp = [&](const VARIANT& nameValue, DISPID& found) {
    std::u16string name = TextOf(nameValue);
    LPOLESTR names[1] = {name.data()};
    return FKept->GetIDsOfNames(IID_NULL, names, 1, 0, &found);
  };
  // An EVariantError raised while converting an argument comes back as its own HRESULT.
  try {
    switch (id) {
      case kKeep: {
        if (HRESULT hr = needs(1, false); FAILED(hr)) return hr;
        TVariant object;
        // VariantCopyInd dereferences a by-reference argument, so VT_DISPATCH|VT_BYREF is accepted
        // too; any other type is a mismatch.
        if (FAILED(VariantCopyInd(&object, &params->rgvarg[0])) || object.vt != VT_DISPATCH) {
          return DISP_E_TYPEMISMATCH;
        }
        FKept = TComPtr<IDispatch>(object.pdispVal);
        return S_OK;
      }
      case kDrop:
        if (HRESULT hr = needs(0, false); FAILED(hr)) return hr;
        FKept = nullptr;
        return S_OK;
      case kCallKept: {
        // Only the name is required; any number of further arguments is passed on.
        if (argCount < 1) return DISP_E_BADPARAMCOUNT;
        if (!FKept) return E_POINTER;
        DISPID method = DISPID_UNKNOWN;
        if (HRESULT hr = lookUp(Argument(*params, 0), method); FAILED(hr)) return hr;
        // The other arguments, still last first.
        DISPPARAMS rest{argCount > 1 ? params->rgvarg : nullptr, nullptr, argCount - 1, 0};
        // result, exception and argError go straight through, so the caller sees the kept object's
        // own failure and exception record.
        return FKept->Invoke(method, IID_NULL, 0, DISPATCH_METHOD, &rest, result, exception, argError);
      }
      case kBumpKept: {
        if (HRESULT hr = needs(2, true); FAILED(hr)) return hr;
        DISPID method = DISPID_UNKNOWN;
        if (HRESULT hr = lookUp(Argument(*params, 0), method); FAILED(hr)) return hr;
        // number stays on this frame while byReference points at it, so the callee's write can be
        // read back after the call.
        LONG number = TVariant(Argument(*params, 1)).ToInt();
        VARIANT byReference{};
        byReference.vt = VT_I4 | VT_BYREF;
        byReference.plVal = &number;
        DISPPARAMS one{&byReference, nullptr, 1, 0};
        TVariant ignored;
        // The callee's return value is discarded; only the integer it changed is returned, e.g.
        // start 5 and a callee that doubles it gives 10.
        const HRESULT hr = FKept->Invoke(method, IID_NULL, 0, DISPATCH_METHOD, &one, &ignored, exception, argError);
        if (FAILED(hr)) return hr;
        SetInteger(result, number);
        return S_OK;
      }
      case kLookupTwo: {
        if (HRESULT hr = needs(0, true); FAILED(hr)) return hr;
        std::u16string first = u"One", second = u"Two";
        LPOLESTR names[2] = {first.data(), second.data()};
        DISPID ids[2] = {DISPID_UNKNOWN, DISPID_UNKNOWN};
        // The result is the lookup's HRESULT as an integer; the ids themselves are thrown away.
        SetInteger(result, FKept->GetIDsOfNames(IID_NULL, names, 2, 0, ids));
        return S_OK;
      }
      case kCallKeptLater:
        if (HRESULT hr = needs(1, true); FAILED(hr)) return hr;
        // Posting to the current thread's queue makes the call run only after this Invoke has
        // returned and the queue is served; a failed post gives E_UNEXPECTED.
        if (!TMessageQueue::Current()->PostTask(
                std::make_shared<TLaterCall>(FKept, TextOf(params->rgvarg[0]), FLog))) {
          return E_UNEXPECTED;
        }
        return S_OK;
      case kCallOnRelease:
        if (HRESULT hr = needs(1, false); FAILED(hr)) return hr;
        FOnRelease = TextOf(params->rgvarg[0]);
        return S_OK;
      case kThreadId:
        // No argument check: the id is that of whichever thread executes this call, direct or
        // marshalled.
        SetInteger(result, static_cast<LONG>(GetCurrentThreadId()));
        return S_OK;
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  } catch (const EVariantError& e) {
    return e.ErrorCode();
  }
}

// ---- Registration and publication -------------------------------------------

void RegisterKeeperClasses() {
  Register(CLSID_TestKeeper, text::Utf16ToUtf8(kKeeperProgId));
  Register(CLSID_TestThreadedKeeper, text::Utf16ToUtf8(kThreadedKeeperProgId));
}

TKeeperClassObjects::TKeeperClassObjects(std::shared_ptr<TKeeperLog> log)
    : FCookie(Publish(CLSID_TestKeeper, std::move(log))) {}

// Revoking must happen on the thread that published, as the cookie belongs to its registration.
TKeeperClassObjects::~TKeeperClassObjects() { CoRevokeClassObject(FCookie); }

TKeeperThread::TKeeperThread(std::shared_ptr<TKeeperLog> log) {
  // The thread enters its own apartment, records its id and publishes before setting FReady, so
  // once the constructor returns both FThreadId and the registration are in place.
  FThread = std::thread([this, log = std::move(log)] {
    CoInitialize(nullptr);
    FThreadId = GetCurrentThreadId();
    const DWORD cookie = Publish(CLSID_TestThreadedKeeper, log);
    FReady.Set();
    MSG message;
    while (GetMessage(&message)) DispatchMessage(&message);
    CoRevokeClassObject(cookie);
    CoUninitialize();
  });
  FReady.Wait(INFINITE);
}

TKeeperThread::~TKeeperThread() {
  // Posting quit ends the thread's message loop so the join can complete.
  if (auto queue = TMessageQueue::ForThread(FThreadId)) queue->PostQuit(0);
  FThread.join();
}

}  // namespace ss::protocol::test
