/*
 * Turns an object of the calling thread's apartment into a shared export reference (ExportObject),
 * and turns such a reference back into an interface pointer (ResolveExport): the object itself in
 * its own apartment, otherwise a proxy that carries calls there.
 */
#include "platform/comrt/Proxy.h"

namespace ss::com {

HRESULT ExportObject(IUnknown* object, std::shared_ptr<TExportRef>& ref) {
  auto here = TApartment::Current();
  if (!here) return CO_E_NOTINITIALIZED;
  if (here->IsEnded()) return CO_E_NOTINITIALIZED;
  const auto id = here->Export(object);
  // Recorded now, so that a proxy built from this reference knows whether to answer IDispatch.
  const bool hasDispatch = here->FindExportDispatch(id) != nullptr;
  ref = std::make_shared<TExportRef>(std::move(here), id, hasDispatch);
  return S_OK;
}

HRESULT ResolveExport(const std::shared_ptr<TExportRef>& ref, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (!ref) return E_UNEXPECTED;
  TApartment* here = TApartment::CurrentRaw();
  if (here == nullptr) return CO_E_NOTINITIALIZED;
  if (ref->Owner().get() == here) {
    IUnknown* object = here->FindExport(ref->Id());
    return object == nullptr ? RPC_E_DISCONNECTED : object->QueryInterface(riid, ppv);
  }
  if (ref->Owner()->IsEnded()) return RPC_E_DISCONNECTED;
  return MakeProxy(ref)->QueryInterface(riid, ppv);
}

}  // namespace ss::com
