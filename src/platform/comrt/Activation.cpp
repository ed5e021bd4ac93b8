/*
 * Activation turns a class id into a class object, and then into an object. CoGetClassObject first
 * tries the class objects published in this process, then the built-in category manager, then the
 * in-process library that TClassCache finds for the class id. CoCreateInstance builds on
 * CoGetClassObject: it asks the returned factory for one instance. The string functions convert
 * between braced GUID text, ProgIDs and registry values, and return task memory that the caller
 * frees.
 */
#include "platform/comrt/Activation.h"

#include <string>

#include "platform/comrt/Apartment.h"
#include "platform/comrt/Categories.h"
#include "platform/comrt/ClassCache.h"
#include "platform/comrt/ClassFactory.h"
#include "platform/comrt/ClassTable.h"
#include "platform/comrt/InprocServer.h"
#include "platform/comrt/Proxy.h"
#include "platform/comrt/TaskMem.h"
#include "platform/registry/RegistryApi.h"
#include "platform/text/Text.h"

namespace ss::com {
namespace {

// A ProgID that can only name its own key: no "\" and no control characters.
bool IsWellFormedProgID(std::u16string_view progId) {
  if (progId.empty()) return false;
  for (char16_t c : progId) {
    // 0x7F (DEL) is refused along with every code below 0x20.
    if (c == u'\\' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID /*pvReserved*/, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  TApartment* here = TApartment::CurrentRaw();
  // Without an apartment on the calling thread nothing is looked up.
  if (here == nullptr) return CO_E_NOTINITIALIZED;

  TComPtr<IUnknown> agile;
  if (auto published = FindClassObject(rclsid, dwClsContext, &agile)) {
    // Published in the calling apartment: the export is resolved directly, with no proxy.
    if (published->Owner().get() == here) return ResolveExport(published, riid, ppv);
    // An agile object filled in by FindClassObject may be queried from any apartment.
    if (agile) return agile->QueryInterface(riid, ppv);
    // Otherwise the only interfaces a proxy can be made for are IClassFactory and IUnknown.
    if (riid != IID_IClassFactory && riid != IID_IUnknown) return E_NOINTERFACE;
    auto proxy = MakeClassFactoryProxy(std::move(published));
    return proxy->QueryInterface(riid, ppv);
  }
  // Built-in classes and libraries are consulted only for the in-process context.
  if ((dwClsContext & CLSCTX_INPROC_SERVER) != 0) {
    if (rclsid == CLSID_StdComponentCategoriesMgr) return GetCategoryManagerClassObject(riid, ppv);
    std::shared_ptr<const TInprocLibrary> library;
    const HRESULT hr = TClassCache::Instance().InprocLibraryOf(rclsid, library);
    // Only "not registered" falls through to the final return; any other failure from the cache,
    // such as one in loading the library, is passed back unchanged.
    if (hr != REGDB_E_CLASSNOTREG) {
      if (FAILED(hr)) return hr;
      return library->GetClassObject(rclsid, riid, ppv);
    }
  }
  return REGDB_E_CLASSNOTREG;
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  // The factory reference from CoGetClassObject is released whether or not CreateInstance
  // succeeds.
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  factory->Release();
  return hr;
}

void CoFreeUnusedLibraries() { UnloadUnusedInprocServers(); }

HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid) {
  if (pclsid == nullptr) return E_POINTER;
  *pclsid = GUID_NULL;
  // A null string yields GUID_NULL with S_OK.
  if (lpsz == nullptr) return S_OK;
  const std::u16string_view text(lpsz);
  // A leading "{" selects GUID parsing and anything else is read as a ProgID. Both kinds of
  // failure collapse into CO_E_CLASSSTRING.
  if (!text.empty() && text.front() == u'{') {
    return SUCCEEDED(GuidFromString(text, *pclsid)) ? S_OK : CO_E_CLASSSTRING;
  }
  return SUCCEEDED(CLSIDFromProgID(lpsz, pclsid)) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid) {
  // Null arguments give E_INVALIDARG here, where CLSIDFromString gives E_POINTER.
  if (lpszProgID == nullptr || lpclsid == nullptr) return E_INVALIDARG;
  *lpclsid = GUID_NULL;
  const std::u16string_view progId(lpszProgID);
  if (!IsWellFormedProgID(progId)) return CO_E_CLASSSTRING;
  return TClassCache::Instance().ClassIdOf(progId, *lpclsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) {
  if (lplpszProgID == nullptr) return E_INVALIDARG;
  *lplpszProgID = nullptr;
  std::string text;
  // The default value of HKEY_CLASSES_ROOT\CLSID\{...}\ProgID is read as UTF-8, converted to
  // UTF-16 and copied into task memory. A null copy means the allocation failed.
  if (!ReadClassesRootDefault("CLSID\\" + GuidToString(clsid) + "\\ProgID", text)) return REGDB_E_CLASSNOTREG;
  *lplpszProgID = CoTaskMemDupString(text::Utf8ToUtf16(text));
  return *lplpszProgID == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
  if (lplpsz == nullptr) return E_INVALIDARG;
  *lplpsz = CoTaskMemDupString(GuidToU16String(rclsid));
  return *lplpsz == nullptr ? E_OUTOFMEMORY : S_OK;
}

}  // namespace ss::com
