// The parts every plugin library shares: the count of its live objects (for
// DllCanUnloadNow), the class factory that makes its interceptor, and the
// interface id of IDataIntercept for TComObject.
//
// Each plugin library has its own copy (the library links this statically
// and exports only its Dll* functions). The count may change on any thread.
#pragma once

#include <atomic>

#include "platform/comrt/ClassFactory.h"
#include "platform/comrt/ComObject.h"
#include "protocol/IDataIntercept.h"

namespace ss::com {
template <>
struct TInterfaceId<protocol::IDataIntercept> {
  static constexpr const IID& Value = protocol::IID_IDataIntercept;
};
}  // namespace ss::com

namespace ss::intercept {

// Objects of this library alive now (interceptors, factories, locks).
std::atomic<long>& ModuleObjects() noexcept;

// Counts itself among the library's objects while it lives.
class TModuleObject {
 public:
  TModuleObject() noexcept { ++ModuleObjects(); }
  ~TModuleObject() { --ModuleObjects(); }
  TModuleObject(const TModuleObject&) = delete;
  TModuleObject& operator=(const TModuleObject&) = delete;
};

// Makes T (a TComObject with a default constructor).
template <class T>
class TInterceptorFactory final : public com::TComObject<com::IClassFactory>, private TModuleObject {
 public:
  com::HRESULT CreateInstance(com::IUnknown* outer, com::REFIID riid, void** object) override {
    if (object == nullptr) return com::E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return com::CLASS_E_NOAGGREGATION;
    try {
      return com::MakeComObject<T>()->QueryInterface(riid, object);
    } catch (...) {
      return com::E_OUTOFMEMORY;
    }
  }
  com::HRESULT LockServer(com::BOOL lock) override {
    if (lock) {
      ++ModuleObjects();
    } else {
      --ModuleObjects();
    }
    return com::S_OK;
  }
};

// DllGetClassObject for a library with the one class classId made by T.
template <class T>
com::HRESULT GetInterceptorClassObject(com::REFCLSID requested, const com::CLSID& classId, com::REFIID riid,
                                       void** object) {
  if (object == nullptr) return com::E_POINTER;
  *object = nullptr;
  if (requested != classId) return com::CLASS_E_CLASSNOTAVAILABLE;
  try {
    return com::MakeComObject<TInterceptorFactory<T>>()->QueryInterface(riid, object);
  } catch (...) {
    return com::E_OUTOFMEMORY;
  }
}

}  // namespace ss::intercept
