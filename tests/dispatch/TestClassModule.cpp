// The in-process test class library: see TestClasses.h. It uses only the
// runtime's headers and the registry, so it carries no copy of the runtime's
// state; its own symbols stay local apart from the four exports.
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "TestClasses.h"
#include "platform/comrt/ClassFactory.h"
#include "platform/comrt/ComObject.h"
#include "platform/com/OleAuto.h"
#include "platform/registry/RegistryApi.h"
#include "platform/text/Text.h"
#include "platform/comrt/UntypedDispatch.h"

using namespace ss;
using namespace ss::com;
namespace test = ss::dispatch::test;
namespace reg = ss::registry;

namespace {

// Counts the TTestObject instances that are alive: the constructor adds one, the destructor takes
// one away, and Live() reports the count. It is atomic because objects may be created and released
// on different threads.
std::atomic<LONG> GLive{0};

class TTestObject final : public TComObject<TUntypedDispatch> {
 public:
  TTestObject() { GLive.fetch_add(1); }

  // Only names[0] is matched, ignoring case. Any further names get DISPID_UNKNOWN and make the
  // call return DISP_E_UNKNOWNNAME, while ids[0] is still filled in.
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids || count == 0) return E_INVALIDARG;
    const std::u16string_view name(names[0]);
    HRESULT result = S_OK;
    ids[0] = text::EqualsNoCase(name, u"Add")        ? test::kAddMethod
             : text::EqualsNoCase(name, u"ThreadId") ? test::kThreadIdMethod
             : text::EqualsNoCase(name, u"Live")     ? test::kLiveMethod
                                                     : DISPID_UNKNOWN;
    if (ids[0] == DISPID_UNKNOWN) result = DISP_E_UNKNOWNNAME;
    for (UINT i = 1; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      result = DISP_E_UNKNOWNNAME;
    }
    return result;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT* argError) override {
    // A null params counts as no arguments, so ThreadId and Live accept it.
    const UINT argCount = params ? params->cArgs : 0;
    LONG value = 0;
    switch (id) {
      case test::kAddMethod: {
        if (argCount != 1) return DISP_E_BADPARAMCOUNT;
        const VARIANT& arg = params->rgvarg[0];
        // Add accepts a VT_I4 either by value or by reference; Add(41) gives 42. Any other type
        // reports argument 0 as the mismatch.
        if (arg.vt == VT_I4) {
          value = arg.lVal + 1;
        } else if (arg.vt == (VT_I4 | VT_BYREF) && arg.plVal) {
          value = *arg.plVal + 1;
        } else {
          if (argError) *argError = 0;
          return DISP_E_TYPEMISMATCH;
        }
        break;
      }
      case test::kThreadIdMethod:
        if (argCount != 0) return DISP_E_BADPARAMCOUNT;
        // The kernel thread id, so a test can tell which thread the object was called on.
        value = static_cast<LONG>(::syscall(SYS_gettid));
        break;
      case test::kLiveMethod:
        if (argCount != 0) return DISP_E_BADPARAMCOUNT;
        value = GLive.load();
        break;
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
    // The result is written only when the caller supplies a VARIANT for it; without one the call
    // still succeeds.
    if (result) {
      result->vt = VT_I4;
      result->lVal = value;
    }
    return S_OK;
  }

 private:
  // Private, so an instance cannot be deleted directly or created on the stack.
  ~TTestObject() override { GLive.fetch_sub(1); }
};

class TTestFactory final : public TComObject<IClassFactory> {
 public:
  // Aggregation is refused. The new object is handed out through QueryInterface for riid, so an
  // interface the object lacks yields that call's error.
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto made = MakeComObject<TTestObject>();
    return made->QueryInterface(riid, object);
  }
  // Does nothing: DllCanUnloadNow answers S_FALSE unconditionally, so there is no lock count to
  // keep.
  HRESULT LockServer(BOOL) override { return S_OK; }
};

std::string ModulePath() {
  Dl_info info{};
  // dladdr on a function of this library gives the path of the shared object it was loaded from.
  // An empty result makes DllRegisterServer fail.
  if (::dladdr(reinterpret_cast<void*>(&ModulePath), &info) == 0 || !info.dli_fname) return {};
  return info.dli_fname;
}

// Creates keyPath below HKEY_CLASSES_ROOT and sets one string value in it.
bool WriteClassesValue(const std::string& keyPath, std::string_view name, const std::string& value) {
  reg::HKEY key{};
  if (reg::RegCreateKeyEx(reg::HKEY_CLASSES_ROOT, keyPath, reg::KEY_ALL_ACCESS, &key) != reg::ERROR_SUCCESS) return false;
  const bool ok = reg::RegSetStringValue(key, name, value) == reg::ERROR_SUCCESS;
  reg::RegCloseKey(key);
  return ok;
}

bool DeleteClassesTree(const std::string& keyPath) {
  reg::HKEY key{};
  // A key that cannot be opened counts as already gone, so unregistering a second time still
  // succeeds.
  if (reg::RegOpenKeyEx(reg::HKEY_CLASSES_ROOT, keyPath, reg::KEY_ALL_ACCESS, &key) != reg::ERROR_SUCCESS) return true;
  std::string child;
  // Always asks for index 0: each child is deleted before the next lookup, so the next child moves
  // up to index 0. A failed delete returns at once instead of finding the same child again.
  while (reg::RegEnumKeyEx(key, 0, &child) == reg::ERROR_SUCCESS) {
    if (!DeleteClassesTree(keyPath + "\\" + child)) {
      reg::RegCloseKey(key);
      return false;
    }
  }
  reg::RegCloseKey(key);
  return reg::RegDeleteKey(reg::HKEY_CLASSES_ROOT, keyPath) == reg::ERROR_SUCCESS;
}

bool RegisterClass(const CLSID& classId, const std::string& progId, bool forSockets, const std::string& path) {
  const std::string classText = GuidToString(classId);
  const std::string classKey = "CLSID\\" + classText;
  // Writes both directions: CLSID\{guid} with its server path and ProgID, and the ProgID key
  // pointing back to the class id. The && chain stops at the first write that fails.
  bool ok = WriteClassesValue(classKey, "", progId) && WriteClassesValue(classKey + "\\InprocServer32", "", path) &&
            WriteClassesValue(classKey + "\\ProgID", "", progId) && WriteClassesValue(progId, "", progId) &&
            WriteClassesValue(progId + "\\Clsid", "", classText);
  // Only the socket class gets the "Sockets" = "1" value; this value is the only difference
  // between the two registrations.
  if (ok && forSockets) ok = WriteClassesValue(classKey, "Sockets", "1");
  return ok;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Both classes share one factory type and one object type; the class id only decides whether a
  // factory is handed out at all.
  if (rclsid != test::CLSID_DispatchTest && rclsid != test::CLSID_DispatchUnmarked) return CLASS_E_CLASSNOTAVAILABLE;
  auto factory = MakeComObject<TTestFactory>();
  return factory->QueryInterface(riid, ppv);
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return S_FALSE; }

__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  const std::string path = ModulePath();
  if (path.empty()) return SELFREG_E_CLASS;
  const bool ok = RegisterClass(test::CLSID_DispatchTest, test::kDispatchTestProgId, true, path) &&
                  RegisterClass(test::CLSID_DispatchUnmarked, test::kDispatchUnmarkedProgId, false, path);
  return ok ? S_OK : SELFREG_E_CLASS;
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  bool ok = true;
  for (const CLSID* classId : {&test::CLSID_DispatchTest, &test::CLSID_DispatchUnmarked}) {
    // The delete comes before && ok, so every tree is attempted even after an earlier failure; ok
    // reports whether all of them succeeded.
    ok = DeleteClassesTree("CLSID\\" + GuidToString(*classId)) && ok;
  }
  ok = DeleteClassesTree(test::kDispatchTestProgId) && ok;
  ok = DeleteClassesTree(test::kDispatchUnmarkedProgId) && ok;
  return ok ? S_OK : SELFREG_E_CLASS;
}

}  // extern "C"
