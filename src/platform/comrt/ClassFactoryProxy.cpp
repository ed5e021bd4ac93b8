#include "platform/comrt/ProxyInternals.h"

namespace ss::com {
namespace {

// ---- Class objects of other apartments ----------------------------------

class TCreateCall final : public TRemoteCall {
 public:
  std::shared_ptr<TExportRef> Factory;
  std::shared_ptr<TExportRef> Created;

 protected:
  void Execute() noexcept override {
    IUnknown* object = Factory->Owner()->FindExport(Factory->Id());
    auto factory = QueryAs<IClassFactory>(object);
    if (!factory) {
      Result = object == nullptr ? RPC_E_DISCONNECTED : E_NOINTERFACE;
      return;
    }
    SetErrorInfo(0, nullptr);
    TComPtr<IUnknown> instance;
    Result = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(instance.ReleaseAndGetAddressOf()));
    if (SUCCEEDED(Result) && !instance) Result = E_UNEXPECTED;
    if (SUCCEEDED(Result)) {
      // An instance that lives in yet another apartment (a factory that makes
      // each object on a thread of its own) is handed on as its own export,
      // so that calls go straight to it and not through this thread.
      Created = ProxyTarget(instance.Get());
      if (!Created) Result = ExportObject(instance.Get(), Created);
    }
    KeepErrorRecord();
  }
};

class TLockServerCall final : public TRemoteCall {
 public:
  std::shared_ptr<TExportRef> Factory;
  BOOL Lock = 0;

 protected:
  void Execute() noexcept override {
    auto factory = QueryAs<IClassFactory>(Factory->Owner()->FindExport(Factory->Id()));
    Result = factory ? factory->LockServer(Lock) : RPC_E_DISCONNECTED;
  }
};

class TClassFactoryProxy final : public TComObject<IClassFactory> {
 public:
  explicit TClassFactoryProxy(std::shared_ptr<TExportRef> factory) : FFactory(std::move(factory)) {}

  HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
    if (TApartment::CurrentRaw() == nullptr) return CO_E_NOTINITIALIZED;
    auto call = std::make_shared<TCreateCall>();
    call->Factory = FFactory;
    if (!CallInto(*FFactory, call)) return RPC_E_DISCONNECTED;
    if (FAILED(call->Result)) return call->Result;
    // Taken out of the call: the finished call may stay referenced on the
    // factory's thread (its loop's last message) long after this, and must
    // not keep the new object alive there.
    const std::shared_ptr<TExportRef> created = std::move(call->Created);
    return ResolveExport(created, riid, ppvObject);
  }

  HRESULT LockServer(BOOL fLock) override {
    if (TApartment::CurrentRaw() == nullptr) return CO_E_NOTINITIALIZED;
    auto call = std::make_shared<TLockServerCall>();
    call->Factory = FFactory;
    call->Lock = fLock;
    return CallInto(*FFactory, call) ? call->Result : RPC_E_DISCONNECTED;
  }

 private:
  std::shared_ptr<TExportRef> FFactory;
};

}  // namespace

TComPtr<IClassFactory> MakeClassFactoryProxy(std::shared_ptr<TExportRef> ref) {
  auto proxy = MakeComObject<TClassFactoryProxy>(std::move(ref));
  return TComPtr<IClassFactory>(proxy.Get());
}

}  // namespace ss::com
