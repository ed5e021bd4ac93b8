/*
 * Implements an IDispatch proxy for an object that lives in the peer. Each name lookup and invoke
 * is forwarded to the interpreter with the remote id, and exceptions are turned into HRESULTs. The
 * proxy registers with the interpreter when it is built. It refuses calls once its interpreter
 * pointer is cleared, or when they come from a thread other than the one that created it.
 * Destruction sends a release for the remote object and then unregisters the proxy.
 */
#include "protocol/DataDispatch.h"

#include <exception>
#include <new>

#include "platform/comrt/ErrorInfo.h"
#include "platform/base/Errors.h"
#include "platform/comrt/MessageQueue.h"
#include "platform/text/Text.h"
#include "protocol/CustomDataBlockInterpreter.h"

namespace ss::protocol {

using namespace com;

TDataDispatch::TDataDispatch(TCustomDataBlockInterpreter& interpreter, LONG remoteId)
    : FRemoteId(remoteId), FInterpreter(&interpreter), FThreadId(GetCurrentThreadId()) {
  interpreter.RegisterProxy(this);
}

TDataDispatch::~TDataDispatch() {
  // A detached proxy has no interpreter left to notify, so it neither releases nor unregisters.
  if (!FInterpreter) return;
  TCustomDataBlockInterpreter* interpreter = FInterpreter;
  try {
    interpreter->RemoteRelease(FRemoteId);
  } catch (...) {
    // A release that cannot be sent has nothing left to release: the
    // connection is gone, and the peer drops its objects with it.
  }
  // The proxy unregisters even when the release failed, so the interpreter never keeps a pointer
  // to a destroyed proxy.
  interpreter->UnregisterProxy(this);
}

TCustomDataBlockInterpreter* TDataDispatch::CallableInterpreter(HRESULT& refusal) const noexcept {
  if (!FInterpreter) {
    refusal = RPC_E_DISCONNECTED;
    return nullptr;
  }
  // The interpreter runs on its connection thread only, so a call from any other thread is refused
  // with RPC_E_WRONG_THREAD.
  if (GetCurrentThreadId() != FThreadId) {
    refusal = RPC_E_WRONG_THREAD;
    return nullptr;
  }
  return FInterpreter;
}

HRESULT TDataDispatch::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) {
  HRESULT refusal = S_OK;
  TCustomDataBlockInterpreter* interpreter = CallableInterpreter(refusal);
  if (!interpreter) return refusal;
  try {
    return interpreter->RemoteLookupName(FRemoteId, riid, names, count, locale, ids);
  } catch (const std::bad_alloc&) {
    // Allocation failure is reported as an "Out of memory" error, so the caller gets the same kind
    // of error information as for any other failure.
    return HandleSafeCallException(EError("Out of memory"), IID_IDispatch, u"");
  } catch (const std::exception& e) {
    return HandleSafeCallException(e, IID_IDispatch, u"");
  }
}

HRESULT TDataDispatch::Invoke(DISPID dispId, REFIID riid, LCID locale, WORD flags, DISPPARAMS* params,
                              VARIANT* result, EXCEPINFO* exception, UINT* argError) {
  HRESULT refusal = S_OK;
  TCustomDataBlockInterpreter* interpreter = CallableInterpreter(refusal);
  if (!interpreter) return refusal;
  try {
    return interpreter->RemoteInvoke(FRemoteId, dispId, riid, locale, flags, params, result, exception, argError);
  } catch (const std::bad_alloc&) {
    // Failures of an invoke go through InvokeFailure, which is also handed the caller's exception
    // record.
    return InvokeFailure(EError("Out of memory"), exception);
  } catch (const std::exception& e) {
    return InvokeFailure(e, exception);
  }
}

}  // namespace ss::protocol
