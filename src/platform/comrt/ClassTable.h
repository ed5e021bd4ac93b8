// The process's class-object table: class objects that servers in this
// process publish (CoRegisterClassObject), found again by CoGetClassObject and
// CoCreateInstance from any thread of the process. A class object is always
// asked in the apartment that registered it; requests from other threads are
// carried there.
//
// Also the server process's counts: external locks on objects
// (CoLockObjectExternal) and the server reference count
// (CoAddRefServerProcess / CoReleaseServerProcess).
//
// Every function may be called from any thread, except that a class object
// is registered and revoked on its own apartment's thread.
//
// A class object that answers IID_IAgileObject is called on the asking
// thread itself: CoGetClassObject hands it out directly, so creations from
// many threads run at once instead of waiting for the registering thread.
#pragma once

#include <memory>

#include "platform/com/ComPtr.h"
#include "platform/comrt/RuntimeTypes.h"
#include "platform/com/Unknown.h"

namespace ss::com {

class TApartment;
class TExportRef;

// Publishes pUnk (the class object, normally an IClassFactory) for rclsid in
// the given class contexts. REGCLS_MULTIPLEUSE serves any number of
// requests, REGCLS_SINGLEUSE one; REGCLS_SUSPENDED keeps it hidden until
// CoResumeClassObjects. *lpdwRegister receives the cookie for
// CoRevokeClassObject (never 0, never 0xFFFFFFFF).
HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD flags,
                              DWORD* lpdwRegister);
// CO_E_OBJNOTREG for an unknown cookie; RPC_E_WRONG_THREAD from another
// apartment than the one that registered it.
HRESULT CoRevokeClassObject(DWORD dwRegister);
HRESULT CoResumeClassObjects();
HRESULT CoSuspendClassObjects();

// fLock TRUE keeps the object alive through one more reference; FALSE gives
// one such reference back. Call it on the object's own thread.
HRESULT CoLockObjectExternal(IUnknown* pUnk, BOOL fLock, BOOL fLastUnlockReleases);

// The server process's reference count. When a release brings it to 0, the
// process's class objects are suspended, so no new activation starts while
// the server winds down. Both return the new count.
ULONG CoAddRefServerProcess();
ULONG CoReleaseServerProcess();

// For activation: the published class object for rclsid in one of the
// contexts, or null; *agile receives the object itself when it may be called
// on any thread (IID_IAgileObject), else stays empty.
std::shared_ptr<TExportRef> FindClassObject(REFCLSID rclsid, DWORD dwClsContext, TComPtr<IUnknown>* agile = nullptr);
// For an apartment that ends: drops the class objects it registered.
void ForgetClassObjectsOf(const TApartment* apartment);

}  // namespace ss::com
