// Activation: finding a class object by class id and making objects from it,
// and the class ids and ProgIDs of HKEY_CLASSES_ROOT.
//
// CoGetClassObject looks, in order, at the class objects this process
// published (CoRegisterClassObject; asked in the apartment that published
// them), the runtime's built-in classes (the component category manager),
// and the shared library named by HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32
// (loaded once and asked through its DllGetClassObject; in-process objects
// live in the caller's apartment). Nothing found: REGDB_E_CLASSNOTREG.
//
// Every function may be called from any COM-initialised thread.
#pragma once

#include "platform/comrt/RuntimeTypes.h"
#include "platform/com/Unknown.h"

namespace ss::com {

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid, LPVOID* ppv);
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv);
// Asks every loaded in-process library whether it may go (DllCanUnloadNow)
// and unloads those that say S_OK.
void CoFreeUnusedLibraries();

// Braced GUID text, or else a ProgID. CO_E_CLASSSTRING when neither.
HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid);
// HKEY_CLASSES_ROOT\<ProgID>\Clsid. CO_E_CLASSSTRING for an unknown or
// malformed ProgID (one with "\" or control characters is never looked up).
HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid);
// HKEY_CLASSES_ROOT\CLSID\{...}\ProgID, in task memory (CoTaskMemFree).
// REGDB_E_CLASSNOTREG when the class has none.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);
// Braced upper-case text in task memory.
HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);

// The exports of an in-process server library (C linkage).
extern "C" {
using TDllGetClassObject = HRESULT (*)(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
using TDllCanUnloadNow = HRESULT (*)();
using TDllRegisterServer = HRESULT (*)();
using TDllUnregisterServer = HRESULT (*)();
}

}  // namespace ss::com
