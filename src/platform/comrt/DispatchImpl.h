// TDispatchImpl<TDual>: the IDispatch half of a dual interface, answered from
// the interface's type information. Use it as an interface of TComObject:
//
//   class TCounter : public TComObject<TDispatchImpl<ICounter>> {
//     TTypeInfo& DispatchTypeInfo() const override { return CounterTypeInfo(); }
//     HRESULT Add(LONG step, LONG* total) override;   // ICounter's own slots
//   };
//
// Calls come on the object's own thread, like every call of the object.
#pragma once

#include "platform/comrt/ComObject.h"
#include "platform/comrt/TypeInfo.h"

namespace ss::com {

template <class TDual>
class TDispatchImpl : public TDual {
 public:
  static constexpr const IID& Iid = IidOf<TDual>;

  HRESULT GetTypeInfoCount(UINT* pctinfo) override {
    if (pctinfo == nullptr) return E_POINTER;
    *pctinfo = 1;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT iTInfo, LCID /*lcid*/, ITypeInfo** ppTInfo) override {
    if (ppTInfo == nullptr) return E_POINTER;
    *ppTInfo = nullptr;
    if (iTInfo != 0) return DISP_E_BADINDEX;
    TTypeInfo& info = DispatchTypeInfo();
    info.AddRef();
    *ppTInfo = &info;
    return S_OK;
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID /*lcid*/, DISPID* rgDispId) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    return DispatchTypeInfo().GetIDsOfNames(rgszNames, cNames, rgDispId);
  }
  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID /*lcid*/, WORD wFlags, DISPPARAMS* pDispParams,
                 VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    return DispatchTypeInfo().Invoke(static_cast<TDual*>(this), dispIdMember, wFlags, pDispParams, pVarResult,
                                     pExcepInfo, puArgErr);
  }

 protected:
  // The type information describing TDual (built once, kept for the process).
  virtual TTypeInfo& DispatchTypeInfo() const = 0;
  ~TDispatchImpl() = default;
};

}  // namespace ss::com
