/*
 * Forwards IDispatch calls on a handle to the session that owns the server object: name lookups
 * and invocations become session requests keyed by the handle's id, and destruction sends a
 * release. Each call first locks the weak session reference and returns RPC_E_DISCONNECTED when it
 * has expired. Exceptions raised by the session become HRESULTs through HandleSafeCallException.
 */
#include "client/RemoteHandle.h"

#include "client/Session.h"
#include "platform/comrt/ErrorInfo.h"

namespace ss::client {

using namespace com;

TRemoteHandle::TRemoteHandle(std::weak_ptr<TClientSession> session, LONG id) : FSession(std::move(session)), FId(id) {}

TRemoteHandle::~TRemoteHandle() {
  if (auto session = FSession.lock()) session->Release(FId);
}

TRemoteHandle* TRemoteHandle::From(IUnknown* object) noexcept {
  if (!object) return nullptr;
  void* found = nullptr;
  // A failed query and a null result both mean the object is not a TRemoteHandle.
  if (FAILED(object->QueryInterface(IID_TRemoteHandle, &found)) || !found) return nullptr;
  auto* handle = static_cast<TRemoteHandle*>(found);
  handle->Release();  // the caller's own reference keeps it
  return handle;
}

void* TRemoteHandle::QueryExtraInterface(REFIID riid) { return riid == IID_TRemoteHandle ? this : nullptr; }

HRESULT TRemoteHandle::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (!names || !ids) return E_POINTER;
  if (count != 1) return E_NOTIMPL;
  auto session = FSession.lock();
  if (!session) return RPC_E_DISCONNECTED;
  try {
    // A null name is sent as the empty string.
    return session->LookupName(FId, names[0] ? names[0] : u"", ids[0]);
  } catch (const std::exception& e) {
    return HandleSafeCallException(e, IID_IDispatch, u"");
  }
}

HRESULT TRemoteHandle::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                              EXCEPINFO* exception, UINT*) {
  auto session = FSession.lock();
  if (!session) return RPC_E_DISCONNECTED;
  // When the caller passes no parameter record, an empty one with zero arguments is sent instead.
  DISPPARAMS none{};
  try {
    const TInvokeOutcome outcome = session->Invoke(FId, id, flags, params ? *params : none, result);
    // Exception details are filled only for DISP_E_EXCEPTION and only when the caller gave a
    // record; the record is zeroed first, so every field the server does not send stays empty.
    if (outcome.Result == DISP_E_EXCEPTION && exception) {
      *exception = EXCEPINFO{};
      exception->scode = outcome.Scode;
      exception->bstrDescription =
          SysAllocStringLen(outcome.Description.data(), static_cast<UINT>(outcome.Description.size()));
    }
    return outcome.Result;
  } catch (const std::exception& e) {
    return HandleSafeCallException(e, IID_IDispatch, u"");
  }
}

}  // namespace ss::client
