// VARIANT lifetime: initialise, clear, copy, copy through a reference.
#include <cstring>

#include "platform/com/OleAuto.h"
#include "platform/com/VarTypes.h"

namespace ss::com {
namespace {

// Copies what src owns into dst (raw, not yet holding anything). Returns
// S_OK or a failure, after which dst holds nothing that needs freeing.
HRESULT DeepCopy(VARIANT& dst, const VARIANT& src) {
  std::memcpy(&dst, &src, sizeof(VARIANT));
  if (src.vt & VT_BYREF) return S_OK;  // a reference is copied as the reference
  if (src.vt & VT_ARRAY) {
    dst.parray = nullptr;
    if (src.parray == nullptr) return S_OK;
    const HRESULT hr = SafeArrayCopy(src.parray, &dst.parray);
    if (FAILED(hr)) VariantInit(&dst);
    return hr;
  }
  switch (src.vt) {
    case VT_BSTR:
      if (src.bstrVal != nullptr) {
        dst.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(src.bstrVal),
                                            SysStringByteLen(src.bstrVal));
        if (dst.bstrVal == nullptr) {
          VariantInit(&dst);
          return E_OUTOFMEMORY;
        }
      }
      return S_OK;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      if (src.punkVal != nullptr) src.punkVal->AddRef();
      return S_OK;
    default:
      return S_OK;
  }
}

// Copies the value a by-reference src points at into the raw dst.
HRESULT CopyReferenced(VARIANT& dst, const VARIANT& src, bool nested) {
  const VARTYPE base = src.vt & VT_TYPEMASK;
  if (src.byref == nullptr) return E_INVALIDARG;
  if (src.vt & VT_ARRAY) {
    VARIANT value;
    VariantInit(&value);
    value.vt = src.vt & ~VT_BYREF;
    value.parray = *src.pparray;
    return DeepCopy(dst, value);
  }
  VariantInit(&dst);
  switch (base) {
    case VT_VARIANT: {
      const VARIANT& inner = *src.pvarVal;
      if (!detail::IsValidVariantType(inner.vt)) return DISP_E_BADVARTYPE;
      if (inner.vt & VT_BYREF) {
        // One more reference is read through; a chain of variant references is not.
        if (nested || (inner.vt & VT_TYPEMASK) == VT_VARIANT) return E_INVALIDARG;
        return CopyReferenced(dst, inner, true);
      }
      return DeepCopy(dst, inner);
    }
    case VT_BSTR: {
      VARIANT value;
      VariantInit(&value);
      value.vt = VT_BSTR;
      value.bstrVal = *src.pbstrVal;
      return DeepCopy(dst, value);
    }
    case VT_UNKNOWN:
    case VT_DISPATCH:
      dst.vt = base;
      dst.punkVal = *src.ppunkVal;
      if (dst.punkVal != nullptr) dst.punkVal->AddRef();
      return S_OK;
    case VT_DECIMAL:
      dst.decVal = *src.pdecVal;  // overlays vt, so vt is set after
      dst.vt = VT_DECIMAL;
      return S_OK;
    default:
      dst.vt = base;
      std::memcpy(&dst.llVal, src.byref, detail::ScalarSize(base));
      return S_OK;
  }
}

// Puts a freshly made value into dest, clearing what dest held; if clearing
// fails the fresh value is freed and dest stays as it was.
HRESULT Replace(VARIANT* dest, VARIANT& fresh) {
  const HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&fresh);
    return hr;
  }
  std::memcpy(dest, &fresh, sizeof(VARIANT));
  return S_OK;
}

}  // namespace

void VariantInit(VARIANT* pvarg) {
  if (pvarg != nullptr) std::memset(pvarg, 0, sizeof(VARIANT));
}

HRESULT VariantClear(VARIANT* pvarg) {
  if (pvarg == nullptr) return E_INVALIDARG;
  if (!detail::IsValidVariantType(pvarg->vt)) return DISP_E_BADVARTYPE;
  if (!(pvarg->vt & VT_BYREF)) {
    if (pvarg->vt & VT_ARRAY) {
      if (const HRESULT hr = SafeArrayDestroy(pvarg->parray); FAILED(hr)) return hr;
    } else if (pvarg->vt == VT_BSTR) {
      SysFreeString(pvarg->bstrVal);
    } else if (pvarg->vt == VT_UNKNOWN || pvarg->vt == VT_DISPATCH) {
      if (pvarg->punkVal != nullptr) {
        // Empty first: the release may run code that looks at this variant.
        IUnknown* object = pvarg->punkVal;
        VariantInit(pvarg);
        object->Release();
      }
    }
  }
  VariantInit(pvarg);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc) {
  if (pvargDest == nullptr || pvargSrc == nullptr) return E_INVALIDARG;
  if (pvargDest == pvargSrc) return S_OK;
  if (!detail::IsValidVariantType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
  // Copy first, then clear the destination: the source may live inside what
  // the destination owns (an element of its array).
  VARIANT fresh;
  if (const HRESULT hr = DeepCopy(fresh, *pvargSrc); FAILED(hr)) return hr;
  return Replace(pvargDest, fresh);
}

HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANT* pvargSrc) {
  if (pvarDest == nullptr || pvargSrc == nullptr) return E_INVALIDARG;
  if (!detail::IsValidVariantType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
  if (!(pvargSrc->vt & VT_BYREF)) return VariantCopy(pvarDest, pvargSrc);
  VARIANT fresh;
  VariantInit(&fresh);
  if (const HRESULT hr = CopyReferenced(fresh, *pvargSrc, false); FAILED(hr)) {
    VariantClear(&fresh);
    return hr;
  }
  return Replace(pvarDest, fresh);
}

}  // namespace ss::com
