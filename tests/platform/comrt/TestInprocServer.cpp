// A small in-process server library for the activation tests: one class,
// "SocketServer.TestInproc", whose objects answer Hello and ThreadId through
// IDispatch. It registers itself (DllRegisterServer) with its own path as
// InprocServer32. Setting SS_TEST_INPROC_FAIL makes registration fail.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <atomic>
#include <string>

#include "platform/comrt/Activation.h"
#include "platform/comrt/ClassFactory.h"
#include "platform/comrt/DispatchImpl.h"
#include "platform/comrt/MessageQueue.h"
#include "platform/registry/RegistryApi.h"

namespace {

using namespace ss::com;
namespace reg = ss::registry;

// {8E7C3B52-6A1D-4F0E-B3C9-5D2A7E1F4C60}
constexpr CLSID kClsid{0x8E7C3B52, 0x6A1D, 0x4F0E, {0xB3, 0xC9, 0x5D, 0x2A, 0x7E, 0x1F, 0x4C, 0x60}};
// ProgID that DllRegisterServer writes twice: as the class key's ProgID value, and as a key of its
// own whose Clsid value leads back to kClsid's string form.
constexpr const char* kProgId = "SocketServer.TestInproc";

// Number of TInprocObject instances alive. The constructor raises it, the destructor lowers it,
// and DllCanUnloadNow reads it; factories never change it.
std::atomic<int> gLiveObjects{0};

class TInprocObject final : public TComObject<TDispatchImpl<IDispatch>> {
 public:
  TInprocObject() { ++gLiveObjects; }

  // Dispatch ID 1 in the type information. The returned BSTR passes to the caller as the retval.
  HRESULT Hello(BSTR* text) {
    *text = SysAllocString(u"hello from the library");
    return S_OK;
  }
  // Dispatch ID 2: reports the thread that runs the call, so a test can tell which thread served
  // the object.
  HRESULT ThreadId(LONG* id) {
    *id = static_cast<LONG>(GetCurrentThreadId());
    return S_OK;
  }

 protected:
  // Protected, so the object ends through its reference count rather than by a direct delete.
  ~TInprocObject() override { --gLiveObjects; }
  TTypeInfo& DispatchTypeInfo() const override {
    // Function-local static: built on the first call and then shared by every instance. It binds
    // IDs 1 and 2 to Hello and ThreadId, each with a retval parameter of the stated variant type.
    static TComPtr<TTypeInfo> info = TTypeInfoBuilder<IDispatch>(u"TestInproc", IID_IDispatch)
                                         .Method<&TInprocObject::Hello>(u"Hello", 1, {RetVal(u"text", VT_BSTR)})
                                         .Method<&TInprocObject::ThreadId>(u"ThreadId", 2, {RetVal(u"id", VT_I4)})
                                         .Build();
    return *info;
  }
};

class TInprocFactory final : public TComObject<IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    // ppv is checked before it is written; clearing it next means every later failure leaves
    // nullptr behind.
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    // Both the result code and the interface check come from QueryInterface on a newly made
    // object.
    return MakeComObject<TInprocObject>()->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// Asks dladdr which loaded file holds this very function, then resolves that name to an absolute
// path. If realpath fails it keeps the name dladdr gave, and if dladdr fails it returns an empty
// string.
std::string OwnPath() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OwnPath), &info) == 0 || info.dli_fname == nullptr) return {};
  // realpath writes into this buffer, which must hold PATH_MAX bytes.
  char resolved[PATH_MAX];
  return realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
}

// Creates or opens HKEY_CLASSES_ROOT\key and sets its unnamed default value to text. Once the key
// is created, the handle is closed whether or not the write succeeds.
bool SetDefault(const std::string& key, const std::string& text) {
  reg::HKEY handle{};
  if (reg::RegCreateKeyEx(reg::HKEY_CLASSES_ROOT, key, reg::KEY_WRITE, &handle) != reg::ERROR_SUCCESS) return false;
  const bool done = reg::RegSetStringValue(handle, "", text) == reg::ERROR_SUCCESS;
  reg::RegCloseKey(handle);
  return done;
}

}  // namespace

#define SS_EXPORT extern "C" __attribute__((visibility("default")))

SS_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // Only kClsid is served. Each call makes a new factory.
  if (rclsid != kClsid) return CLASS_E_CLASSNOTAVAILABLE;
  return MakeComObject<TInprocFactory>()->QueryInterface(riid, ppv);
}

// S_OK only while no TInprocObject is alive.
SS_EXPORT HRESULT DllCanUnloadNow() { return gLiveObjects.load() == 0 ? S_OK : S_FALSE; }

SS_EXPORT HRESULT DllRegisterServer() {
  // Test switch: registration fails before any key is written.
  if (getenv("SS_TEST_INPROC_FAIL") != nullptr) return SELFREG_E_CLASS;
  const std::string clsid = GuidToString(kClsid);
  const std::string classKey = "CLSID\\" + clsid;
  // && stops at the first failed write, and keys already written stay in place.
  const bool done = SetDefault(classKey, "Test in-process server") &&
                    SetDefault(classKey + "\\InprocServer32", OwnPath()) &&
                    SetDefault(classKey + "\\ProgID", kProgId) && SetDefault(std::string(kProgId) + "\\Clsid", clsid);
  return done ? S_OK : SELFREG_E_CLASS;
}

SS_EXPORT HRESULT DllUnregisterServer() {
  const std::string classKey = "CLSID\\" + GuidToString(kClsid);
  // Children come before their parents, so each key is empty by its turn. The results are not
  // checked, so unregistering always answers S_OK.
  for (const std::string& key : {classKey + "\\InprocServer32", classKey + "\\ProgID", classKey,
                                  std::string(kProgId) + "\\Clsid", std::string(kProgId)}) {
    reg::RegDeleteKey(reg::HKEY_CLASSES_ROOT, key);
  }
  return S_OK;
}
