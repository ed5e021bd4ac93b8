// Proxies: how an object of one apartment is seen from other threads.
//
// TExportRef is one counted hold on an object exported by its apartment; its
// destruction gives the hold back on the object's own thread. Proxies share
// export references, so a proxy that is marshalled again points straight at
// the object's apartment: there are no chains of proxies.
//
// TDispatchProxy (IUnknown and, when the object has it, IDispatch) may be
// held and released on any thread; each call is posted to the object's
// apartment and the caller waits, serving its own queue. A proxy used on the
// object's own thread calls the object directly. TClassFactoryProxy does the
// same for a class object of another apartment.
#pragma once

#include <memory>

#include "platform/comrt/Apartment.h"
#include "platform/comrt/ClassFactory.h"
#include "platform/comrt/ComObject.h"

namespace ss::com {

class TExportRef {
 public:
  TExportRef(std::shared_ptr<TApartment> owner, TApartment::TExportId id, bool hasDispatch)
      : FOwner(std::move(owner)), FId(id), FHasDispatch(hasDispatch) {}
  ~TExportRef() { FOwner->ReleaseExport(FId); }
  TExportRef(const TExportRef&) = delete;
  TExportRef& operator=(const TExportRef&) = delete;

  const std::shared_ptr<TApartment>& Owner() const noexcept { return FOwner; }
  TApartment::TExportId Id() const noexcept { return FId; }
  bool HasDispatch() const noexcept { return FHasDispatch; }

 private:
  std::shared_ptr<TApartment> FOwner;
  TApartment::TExportId FId;
  bool FHasDispatch;
};

// Exports object, which lives in the calling thread's apartment.
// CO_E_NOTINITIALIZED without an apartment.
HRESULT ExportObject(IUnknown* object, std::shared_ptr<TExportRef>& ref);

// The export reference behind a proxy of ours, or null for anything else.
std::shared_ptr<TExportRef> ProxyTarget(IUnknown* object);

// A proxy for ref, as IUnknown.
TComPtr<IUnknown> MakeProxy(std::shared_ptr<TExportRef> ref);

// What an export reference means in the calling thread's apartment: the
// object itself when it lives here, else a proxy; then asked for riid.
HRESULT ResolveExport(const std::shared_ptr<TExportRef>& ref, REFIID riid, void** ppv);

// A class object of another apartment, for CoGetClassObject.
TComPtr<IClassFactory> MakeClassFactoryProxy(std::shared_ptr<TExportRef> ref);

}  // namespace ss::com
