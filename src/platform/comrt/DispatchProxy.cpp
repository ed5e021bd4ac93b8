/*
 * Gives callers a proxy IDispatch for an object exported by another apartment. Each method first
 * calls the object directly when the caller is already on its owner's thread. Otherwise it packs
 * its arguments into a TRemoteCall subclass, runs that on the owner's thread through CallInto, and
 * unpacks the results on the caller's thread. Values cross with a transit copy plus MarshalValue
 * on the sending side and UnmarshalValue on the receiving side. By-reference arguments travel as
 * values and are written back into the caller's storage. ProxyTarget lets other code recognise a
 * proxy's target, and MakeProxy creates one.
 */
#include <cstring>
#include <string>
#include <vector>

#include "platform/comrt/ProxyInternals.h"
#include "platform/comrt/TransitValue.h"
#include "platform/com/VarTypes.h"
#include "platform/com/Variant.h"

namespace ss::com {
namespace {

// ---- IDispatch::Invoke across apartments --------------------------------

// One argument on its way: its value, and for a by-reference argument the
// base type it refers to.
struct TArgSlot {
  TVariant Value;
  // VT_EMPTY marks a by-value argument. Otherwise this is the type the caller's VT_BYREF argument
  // pointed to.
  VARTYPE ByRefType = VT_EMPTY;
  // A by-reference VT_DECIMAL travels here as plain bytes and never goes through MarshalValue or
  // UnmarshalValue.
  DECIMAL Decimal{};
};

class TInvokeCall final : public TRemoteCall {
 public:
  std::shared_ptr<TExportRef> Target;
  DISPID DispId = 0;
  LCID Lcid = 0;
  WORD Flags = 0;
  std::vector<TArgSlot> Args;
  std::vector<DISPID> Named;
  // These three mirror whether the caller passed each out pointer, so the callee sees null exactly
  // where the caller did.
  bool WantResult = false;
  bool WantExcepInfo = false;
  bool WantArgErr = false;
  // Results.
  TVariant ResultValue;
  EXCEPINFO ExcepInfo{};
  UINT ArgErr = 0;

  // Frees only strings the caller has not taken; Invoke zeroes the structure once it hands them
  // over.
  ~TInvokeCall() override { ClearExcepInfo(); }

  void ClearExcepInfo() {
    SysFreeString(ExcepInfo.bstrSource);
    SysFreeString(ExcepInfo.bstrDescription);
    SysFreeString(ExcepInfo.bstrHelpFile);
    ExcepInfo = EXCEPINFO{};
  }

 protected:
  void Execute() noexcept override {
    TApartment& here = *Target->Owner();
    IDispatch* object = here.FindExportDispatch(Target->Id());
    if (object == nullptr) {
      Fail(RPC_E_DISCONNECTED);
      return;
    }
    // Built on the owner's thread and kept in the caller's argument order. Its entries point into
    // the slots, which keep ownership throughout.
    std::vector<VARIANT> args(Args.size());
    for (std::size_t i = 0; i < Args.size(); ++i) {
      TArgSlot& slot = Args[i];
      // Unmarshalling here turns objects that arrived with the call into references usable in this
      // apartment.
      if (slot.ByRefType != VT_DECIMAL) {
        const HRESULT hr = UnmarshalValue(slot.Value);
        if (FAILED(hr)) {
          Fail(hr);
          return;
        }
      }
      if (slot.ByRefType == VT_EMPTY) {
        args[i] = slot.Value;  // shallow: the slot keeps ownership
        continue;
      }
      VariantInit(&args[i]);
      args[i].vt = static_cast<VARTYPE>(VT_BYREF | slot.ByRefType);
      if (slot.ByRefType == VT_VARIANT) {
        args[i].pvarVal = &slot.Value;
      } else if (slot.ByRefType == VT_DECIMAL) {
        args[i].pdecVal = &slot.Decimal;
      } else {
        // Example: a VT_I4 by-reference argument points at llVal, whose first four bytes are the
        // lVal the callee writes.
        args[i].byref = &slot.Value.llVal;  // every member of the value union starts here
      }
    }
    DISPPARAMS params{args.empty() ? nullptr : args.data(), Named.empty() ? nullptr : Named.data(),
                      static_cast<UINT>(args.size()), static_cast<UINT>(Named.size())};
    TVariant result;
    EXCEPINFO excepInfo{};
    UINT argErr = 0;
    // Clears this thread's error information, so KeepErrorRecord captures only what this Invoke
    // sets.
    SetErrorInfo(0, nullptr);
    Result = object->Invoke(DispId, IID_NULL, Lcid, Flags, &params, WantResult ? &result : nullptr,
                            WantExcepInfo ? &excepInfo : nullptr, WantArgErr ? &argErr : nullptr);
    // The deferred fill-in runs on the owner's thread and is then cleared, so the caller never
    // calls it on a structure that has already been filled.
    if (excepInfo.pfnDeferredFillIn != nullptr) {
      excepInfo.pfnDeferredFillIn(&excepInfo);
      excepInfo.pfnDeferredFillIn = nullptr;
    }
    // What travels back must not point into this call's storage (the callee
    // may have answered with a by-reference value), and its objects travel as
    // proxies. In-values are released here, on their own thread.
    auto prepare = [](TVariant& value) {
      // On failure the value is cleared, so the caller sees VT_EMPTY while Result keeps the
      // callee's HRESULT.
      HRESULT hr = MakeSelfContained(value);
      if (SUCCEEDED(hr)) hr = MarshalValue(value);
      if (FAILED(hr)) value.Clear();
    };
    prepare(result);
    for (TArgSlot& slot : Args) {
      // By-reference values are prepared to travel back; decimals need no preparation, and
      // by-value arguments are released just below.
      if (slot.ByRefType != VT_EMPTY && slot.ByRefType != VT_DECIMAL) prepare(slot.Value);
    }
    for (TArgSlot& slot : Args) {
      if (slot.ByRefType == VT_EMPTY) slot.Value.Clear();
    }
    ResultValue = std::move(result);
    // Takes over the strings of excepInfo; the destructor or the caller frees them.
    ExcepInfo = excepInfo;
    ArgErr = argErr;
    KeepErrorRecord();
  }

 private:
  // Objects of this apartment that arrived with the call are released here,
  // on their own thread.
  void Fail(HRESULT hr) {
    Result = hr;
    // Releases every slot on the owner's thread, both those already unmarshalled and those still
    // pending.
    for (TArgSlot& slot : Args) slot.Value.Clear();
  }
};

// Writes a by-reference argument's new value into the caller's storage,
// releasing what it held there before.
void WriteBack(const VARIANT& original, TArgSlot& slot) {
  const VARTYPE base = slot.ByRefType;
  if (base == VT_VARIANT) {
    // The caller's old VARIANT is cleared before the returned one is moved in.
    VariantClear(original.pvarVal);
    *original.pvarVal = slot.Value.Detach();
    return;
  }
  if (base == VT_DECIMAL) {
    *original.pdecVal = slot.Decimal;
    return;
  }
  // A type other than the base, such as the VT_EMPTY left by a failed prepare, leaves the caller's
  // storage as it was.
  if (slot.Value.vt != base) return;  // nothing usable came back
  VARIANT value = slot.Value.Detach();
  if (base & VT_ARRAY) {
    if (*original.pparray != nullptr) SafeArrayDestroy(*original.pparray);
    *original.pparray = value.parray;
  } else if (base == VT_BSTR) {
    SysFreeString(*original.pbstrVal);
    *original.pbstrVal = value.bstrVal;
  } else if (base == VT_DISPATCH || base == VT_UNKNOWN) {
    // The new pointer is stored before the old one is released.
    IUnknown* old = *original.ppunkVal;
    *original.ppunkVal = value.punkVal;
    if (old != nullptr) old->Release();
  } else {
    // Example: VT_I2 copies the two bytes ScalarSize gives for that type.
    std::memcpy(original.byref, &value.llVal, detail::ScalarSize(base));
  }
}

// ---- GetIDsOfNames and GetTypeInfoCount across apartments -------------------

class TNamesCall final : public TRemoteCall {
 public:
  std::shared_ptr<TExportRef> Target;
  std::vector<std::u16string> Names;
  LCID Lcid = 0;
  std::vector<DISPID> Ids;

 protected:
  void Execute() noexcept override {
    IDispatch* object = Target->Owner()->FindExportDispatch(Target->Id());
    if (object == nullptr) {
      Result = RPC_E_DISCONNECTED;
      return;
    }
    std::vector<LPOLESTR> names;
    // The pointers refer to strings owned by the call, which outlives GetIDsOfNames.
    for (auto& name : Names) names.push_back(name.data());
    // Pre-filled, so names the callee leaves unresolved read as DISPID_UNKNOWN.
    Ids.assign(Names.size(), DISPID_UNKNOWN);
    SetErrorInfo(0, nullptr);
    Result = object->GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()), Lcid, Ids.data());
    KeepErrorRecord();
  }
};

class TTypeInfoCountCall final : public TRemoteCall {
 public:
  std::shared_ptr<TExportRef> Target;
  UINT Count = 0;

 protected:
  void Execute() noexcept override {
    IDispatch* object = Target->Owner()->FindExportDispatch(Target->Id());
    Result = object == nullptr ? RPC_E_DISCONNECTED : object->GetTypeInfoCount(&Count);
  }
};

// ---- The proxy ----------------------------------------------------------

class TDispatchProxy final : public TComObject<IDispatch>, public IProxyIdentity {
 public:
  explicit TDispatchProxy(std::shared_ptr<TExportRef> target) : FTarget(std::move(target)) {}

  const std::shared_ptr<TExportRef>& Target() const noexcept override { return FTarget; }

  HRESULT QueryInterface(REFIID riid, void** ppvObject) override {
    // The proxy answers IDispatch only when its target's export has a dispatch interface.
    if (riid == IID_IDispatch && !FTarget->HasDispatch()) {
      if (ppvObject != nullptr) *ppvObject = nullptr;
      return E_NOINTERFACE;
    }
    return TComObject<IDispatch>::QueryInterface(riid, ppvObject);
  }

  HRESULT GetTypeInfoCount(UINT* pctinfo) override {
    if (pctinfo == nullptr) return E_POINTER;
    *pctinfo = 0;
    if (IDispatch* local = Local()) return local->GetTypeInfoCount(pctinfo);
    if (TApartment::CurrentRaw() == nullptr) return CO_E_NOTINITIALIZED;
    auto call = std::make_shared<TTypeInfoCountCall>();
    call->Target = FTarget;
    if (!CallInto(*FTarget, call)) return RPC_E_DISCONNECTED;
    if (SUCCEEDED(call->Result)) *pctinfo = call->Count;
    return call->Result;
  }

  HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override {
    if (ppTInfo == nullptr) return E_POINTER;
    *ppTInfo = nullptr;
    if (IDispatch* local = Local()) return local->GetTypeInfo(iTInfo, lcid, ppTInfo);
    // Type information does not travel between threads.
    return E_NOTIMPL;
  }

  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) override {
    if (IDispatch* local = Local()) return local->GetIDsOfNames(riid, rgszNames, cNames, lcid, rgDispId);
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    // The pointers are checked only when there are names to resolve, so a zero count with null
    // arrays passes.
    if (cNames > 0 && (rgszNames == nullptr || rgDispId == nullptr)) return E_POINTER;
    if (TApartment::CurrentRaw() == nullptr) return CO_E_NOTINITIALIZED;
    auto call = std::make_shared<TNamesCall>();
    call->Target = FTarget;
    call->Lcid = lcid;
    // A null name travels as an empty string.
    for (UINT i = 0; i < cNames; ++i) call->Names.emplace_back(rgszNames[i] == nullptr ? u"" : rgszNames[i]);
    if (!CallInto(*FTarget, call)) return RPC_E_DISCONNECTED;
    // Ids is empty when Execute ended before resolving, and rgDispId is then left untouched.
    for (UINT i = 0; i < cNames && i < call->Ids.size(); ++i) rgDispId[i] = call->Ids[i];
    return call->Result;
  }

  HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                 VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
    if (IDispatch* local = Local()) {
      return local->Invoke(dispIdMember, riid, lcid, wFlags, pDispParams, pVarResult, pExcepInfo, puArgErr);
    }
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (pDispParams == nullptr) return E_INVALIDARG;
    const DISPPARAMS& params = *pDispParams;
    if ((params.cArgs > 0 && params.rgvarg == nullptr) ||
        (params.cNamedArgs > 0 && params.rgdispidNamedArgs == nullptr) || params.cNamedArgs > params.cArgs) {
      return E_INVALIDARG;
    }
    if (TApartment::CurrentRaw() == nullptr) return CO_E_NOTINITIALIZED;

    auto call = std::make_shared<TInvokeCall>();
    call->Target = FTarget;
    call->DispId = dispIdMember;
    call->Lcid = lcid;
    call->Flags = wFlags;
    call->WantResult = pVarResult != nullptr;
    call->WantExcepInfo = pExcepInfo != nullptr;
    call->WantArgErr = puArgErr != nullptr;
    call->Named.assign(params.rgdispidNamedArgs, params.rgdispidNamedArgs + params.cNamedArgs);
    call->Args.resize(params.cArgs);
    for (UINT i = 0; i < params.cArgs; ++i) {
      const VARIANT& source = params.rgvarg[i];
      TArgSlot& slot = call->Args[i];
      HRESULT hr = S_OK;
      if (source.vt & VT_BYREF) {
        slot.ByRefType = static_cast<VARTYPE>(source.vt & ~VT_BYREF);
        // A base type outside what can travel by reference fails with DISP_E_BADVARTYPE, and a
        // null pointer fails with E_INVALIDARG.
        if (!IsTransitByRefType(slot.ByRefType)) {
          hr = DISP_E_BADVARTYPE;
        } else if (source.byref == nullptr) {
          hr = E_INVALIDARG;
        } else if (slot.ByRefType == VT_DECIMAL) {
          slot.Decimal = *source.pdecVal;
        } else {
          hr = CopyForTransit(slot.Value, source);
        }
      } else {
        hr = CopyForTransit(slot.Value, source);
      }
      if (SUCCEEDED(hr) && slot.ByRefType != VT_DECIMAL) hr = MarshalValue(slot.Value);
      if (FAILED(hr)) {
        // Reports the first argument that could not be prepared. Slots already filled are released
        // with the call on this thread when it is destroyed at return.
        if (puArgErr != nullptr) *puArgErr = i;
        return hr;
      }
    }

    // A failed hand-off writes nothing back and leaves the caller's arguments as they were.
    if (!CallInto(*FTarget, call)) return RPC_E_DISCONNECTED;
    for (UINT i = 0; i < params.cArgs; ++i) {
      TArgSlot& slot = call->Args[i];
      if (slot.ByRefType == VT_EMPTY) continue;
      if (slot.ByRefType != VT_DECIMAL) UnmarshalValue(slot.Value);
      WriteBack(params.rgvarg[i], slot);
    }
    if (pVarResult != nullptr) {
      UnmarshalValue(call->ResultValue);
      // The caller's previous result is cleared before the returned one is moved in.
      VariantClear(pVarResult);
      *pVarResult = call->ResultValue.Detach();
    }
    if (pExcepInfo != nullptr) {
      *pExcepInfo = call->ExcepInfo;
      call->ExcepInfo = EXCEPINFO{};  // the strings now belong to the caller
    }
    if (puArgErr != nullptr) *puArgErr = call->ArgErr;
    // Whatever is left may hold objects of this thread: release it here.
    call->Args.clear();
    call->ResultValue.Clear();
    return call->Result;
  }

 protected:
  void* QueryExtraInterface(REFIID riid) override {
    // Lets ProxyTarget recognise this proxy through IID_TProxyIdentity.
    return riid == IID_TProxyIdentity ? static_cast<IProxyIdentity*>(this) : nullptr;
  }

 private:
  // The object itself when the caller is on its thread.
  IDispatch* Local() const {
    const auto& owner = FTarget->Owner();
    // Null also when the export is no longer found, and the caller then takes the remote path.
    return owner->IsOwnerThread() ? owner->FindExportDispatch(FTarget->Id()) : nullptr;
  }

  std::shared_ptr<TExportRef> FTarget;
};

}  // namespace

std::shared_ptr<TExportRef> ProxyTarget(IUnknown* object) {
  if (object == nullptr) return nullptr;
  void* raw = nullptr;
  // Objects that are not proxies refuse this interface, so they give null.
  if (FAILED(object->QueryInterface(IID_TProxyIdentity, &raw))) return nullptr;
  // The proxy answered with a count on its IUnknown; read the target, then
  // give the count back.
  auto* identity = static_cast<IProxyIdentity*>(raw);
  std::shared_ptr<TExportRef> target = identity->Target();
  static_cast<TDispatchProxy*>(identity)->Release();
  return target;
}

TComPtr<IUnknown> MakeProxy(std::shared_ptr<TExportRef> ref) {
  auto proxy = MakeComObject<TDispatchProxy>(std::move(ref));
  return TComPtr<IUnknown>(proxy->Identity());
}

}  // namespace ss::com
