/*
 * Registers the test classes in HKEY_CLASSES_ROOT of the test root and publishes their class
 * objects on the calling thread. RegisterTestClasses builds the hive through Register and
 * SetString only once, then copies the saved text into each later root. TTestClassObjects wraps
 * maker lambdas in TFactory objects and keeps their registration cookies so its destructor can
 * revoke them.
 */
#include "support/TestClasses.h"

#include <stdexcept>

#include "platform/base/Errors.h"
#include "platform/comrt/ClassTable.h"
#include "platform/comrt/ErrorInfo.h"
#include "platform/comrt/TypeInfo.h"
#include "platform/registry/RegistryApi.h"

namespace ss::protocol::test {

using namespace com;
namespace reg = ss::registry;

namespace {

constexpr char kAppServerCategory[] = "{13E85B3C-9508-11D2-AB63-00C04FA35CFA}";

// Creates the key under HKEY_CLASSES_ROOT when needed and sets one string value. Any failure
// throws with the key path in its message.
void SetString(const std::string& keyPath, const std::string& valueName, const std::string& text) {
  reg::HKEY key{};
  if (reg::RegCreateKeyEx(reg::HKEY_CLASSES_ROOT, keyPath, reg::KEY_ALL_ACCESS, &key) != reg::ERROR_SUCCESS ||
      reg::RegSetStringValue(key, valueName, text) != reg::ERROR_SUCCESS) {
    throw std::runtime_error("cannot write the test registration " + keyPath);
  }
  reg::RegCloseKey(key);
}

// One class's registration. The flags choose which optional keys Register adds.
struct TRegistration {
  const CLSID& ClassId;
  std::string ProgId;
  const char* Sockets;  // null: no value
  bool AppServer;
  bool ServerList;
  bool Control;
};

// Always writes the CLSID key with a ProgID subkey and the ProgID key with a Clsid subkey, so each
// name leads to the other. Sockets, the category, the server-list keys and Control are added only
// when their fields ask for them.
void Register(const TRegistration& r) {
  const std::string classKey = "CLSID\\" + GuidToString(r.ClassId);
  SetString(classKey, "", r.ProgId + " test class");
  if (r.Sockets) SetString(classKey, "Sockets", r.Sockets);
  SetString(classKey + "\\ProgID", "", r.ProgId);
  SetString(r.ProgId, "", r.ProgId + " test class");
  SetString(r.ProgId + "\\Clsid", "", GuidToString(r.ClassId));
  if (r.AppServer) SetString(classKey + "\\Implemented Categories\\" + kAppServerCategory, "", "");
  if (r.ServerList) {
    SetString(classKey + "\\TypeLib", "", "{6E1C2A10-51B3-4C8E-9D21-3A7F001020FF}");
    SetString(classKey + "\\Version", "", "1.0");
    SetString(classKey + "\\Corvane Fennock", "", "");
  }
  if (r.Control) SetString(classKey + "\\Control", "", "");
}

// Built on the first call as a function-local static and kept for the process. The DISPIDs are the
// kTyped constants.
TTypeInfo& TypedTestType() {
  static TComPtr<TTypeInfo> type =
      TTypeInfoBuilder<ITypedTest>(u"ITypedTest", IID_ITypedTest)
          .Method<&ITypedTest::Repeat>(u"Repeat", kTypedRepeat,
                                       {In(u"text", VT_BSTR), In(u"times", VT_I4), RetVal(u"result", VT_BSTR)})
          .Method<&ITypedTest::Scale>(u"Scale", kTypedScale, {InOut(u"value", VT_I4), In(u"factor", VT_I4)})
          .Method<&ITypedTest::Fail>(u"Fail", kTypedFail)
          .Build();
  return *type;
}

// Makes objects of one class.
template <class TMake>
class TFactory final : public TComObject<IClassFactory> {
 public:
  explicit TFactory(TMake make) : FMake(std::move(make)) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // Aggregation is refused. Otherwise every call makes a fresh object and returns whatever its
    // QueryInterface for riid returns.
    if (outer) return CLASS_E_NOAGGREGATION;
    TComPtr<IUnknown> created = FMake();
    return created->QueryInterface(riid, object);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  TMake FMake;
};

template <class TMake>
TComPtr<IUnknown> FactoryOf(TMake make) {
  auto factory = MakeComObject<TFactory<TMake>>(std::move(make));
  return TComPtr<IUnknown>(static_cast<IUnknown*>(factory.Get()));
}

}  // namespace

void RegisterTestClasses(const ss::testing::TTempSysRoot& root) {
  // Every change of a hive is written to disk at once, so the registrations
  // are made once and their hive file copied for later tests.
  static std::string hive;
  const auto path = root.HivePath("HKEY_CLASSES_ROOT");
  if (!hive.empty()) {
    ss::testing::TTempSysRoot::ReplaceFile(path, hive);
    return;
  }
  Register({CLSID_TestServer, kTestServerProgId, "1", true, true, false});
  Register({CLSID_TestUnmarked, "SocketServer.Unmarked", nullptr, false, false, false});
  Register({CLSID_TestRefused, "SocketServer.Refused", "0", true, false, false});
  Register({CLSID_TestTyped, "SocketServer.Typed", "1", false, false, false});
  Register({CLSID_TestControl, "SocketServer.Control", "1", false, true, true});
  // The interceptor gets only an InprocServer32 key, holding the path the build passes in
  // SS_TEST_INTERCEPTOR_PATH.
  SetString("CLSID\\" + std::string(kTestInterceptorClassIdText) + "\\InprocServer32", "", SS_TEST_INTERCEPTOR_PATH);
  hive = ss::testing::TTempSysRoot::ReadFile(path);
}

HRESULT TTypedTestObject::Repeat(BSTR text, LONG times, BSTR* result) {
  // Counts outside 0..1000 are refused, which bounds the result at a thousand copies. A null text
  // counts as empty. For example, "ab" with times 3 gives "ababab".
  if (times < 0 || times > 1000) return E_INVALIDARG;
  const std::u16string_view once(text ? text : u"", SysStringLen(text));
  std::u16string all;
  for (LONG i = 0; i < times; ++i) all += once;
  *result = SysAllocStringLen(all.data(), static_cast<UINT>(all.size()));
  return S_OK;
}

HRESULT TTypedTestObject::Scale(LONG* value, LONG factor) {
  *value = static_cast<LONG>(static_cast<ULONG>(*value) * static_cast<ULONG>(factor));
  return S_OK;
}

HRESULT TTypedTestObject::Fail() {
  // Returns the HRESULT HandleSafeCallException makes from this error, with error information for
  // IID_ITypedTest and kTypedSource as its source.
  return HandleSafeCallException(EOleSysError(kTypedFailMessage, MakeHResult(0x80041235)), IID_ITypedTest,
                                 kTypedSource);
}

TTypeInfo& TTypedTestObject::DispatchTypeInfo() const { return TypedTestType(); }

TTestClassObjects::TTestClassObjects(std::shared_ptr<TObjectCount> count) {
  // Every class except Typed makes a TTestServerObject, and all of them share the one count passed
  // in.
  auto server = [count] {
    auto object = MakeComObject<TTestServerObject>(count);
    return TComPtr<IUnknown>(static_cast<IUnknown*>(object.Get()));
  };
  auto typed = [] {
    auto object = MakeComObject<TTypedTestObject>();
    return TComPtr<IUnknown>(object->Identity());
  };
  const std::pair<const CLSID&, TComPtr<IUnknown>> classes[] = {
      {CLSID_TestServer, FactoryOf(server)},
      {CLSID_TestUnmarked, FactoryOf(server)},
      {CLSID_TestRefused, FactoryOf(server)},
      {CLSID_TestTyped, FactoryOf(typed)},
      {CLSID_TestControl, FactoryOf(server)},
  };
  for (const auto& [classId, factory] : classes) {
    DWORD cookie = 0;
    // Registered for in-process and local creation with multiple use. A failed registration throws
    // through OleCheck.
    OleCheck(CoRegisterClassObject(classId, factory.Get(), CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                   REGCLS_MULTIPLEUSE, &cookie));
    FCookies.push_back(cookie);
  }
}

TTestClassObjects::~TTestClassObjects() {
  for (DWORD cookie : FCookies) CoRevokeClassObject(cookie);
}

}  // namespace ss::protocol::test
