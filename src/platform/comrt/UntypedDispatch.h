// TUntypedDispatch: the IDispatch of an object that carries no type
// information and finds its members by name itself (remote objects, data
// interceptors' dispatch, test objects): no type info (count 0,
// GetTypeInfo not implemented); GetIDsOfNames and Invoke are the object's.
// Use it as an interface of TComObject:
//
//   class TRemote : public TComObject<TUntypedDispatch> { ... };
//
// Type information of an interface that has it: TDispatchImpl.
#pragma once

#include "platform/com/Unknown.h"

namespace ss::com {

class TUntypedDispatch : public IDispatch {
 public:
  static constexpr const IID& Iid = IID_IDispatch;

  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT /*index*/, LCID /*lcid*/, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    return E_NOTIMPL;
  }

 protected:
  ~TUntypedDispatch() = default;
};

}  // namespace ss::com
