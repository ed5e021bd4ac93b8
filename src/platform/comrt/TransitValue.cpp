/*
 * Implements the transit steps over VARIANTs. CopyReferenced and MakeSelfContainedAt call each
 * other to read through by-reference values and to rewrite by-reference elements of variant
 * arrays. ForEachInterface walks the same shapes and hands each interface slot to a visitor.
 * MarshalValue's visitor exports local objects and puts a proxy in the slot, and UnmarshalValue's
 * visitor swaps a proxy of one of the current apartment's exports back for the real object. Every
 * recursion carries a depth counter checked against kMaxTransitDepth, so values nested too deeply
 * end in E_INVALIDARG instead of recursing without bound.
 */
#include "platform/comrt/TransitValue.h"

#include "platform/comrt/Apartment.h"
#include "platform/comrt/Proxy.h"
#include "platform/com/Variant.h"

namespace ss::com {
namespace {

// Calls f(element) for each element of an array of T.
template <class T, class F>
HRESULT ForEachElement(SAFEARRAY* array, F&& f) {
  // The element size must equal sizeof(T); an array of some other element type is refused with
  // E_INVALIDARG before its data is touched.
  const UINT size = SafeArrayGetElemsize(array);
  if (size != sizeof(T)) return E_INVALIDARG;
  // The element count is the array's data size divided by the element size; for example, 24 bytes
  // of 8-byte pointers give 3 elements.
  const ULONGLONG count = SafeArrayDataSize(array) / size;
  void* data = nullptr;
  HRESULT hr = SafeArrayAccessData(array, &data);
  if (FAILED(hr)) return hr;
  T* elements = static_cast<T*>(data);
  // The loop stops at the first failing element and that failure is returned; once access
  // succeeded, the data is unaccessed whatever the outcome.
  for (ULONGLONG i = 0; i < count && SUCCEEDED(hr); ++i) hr = f(elements[i]);
  SafeArrayUnaccessData(array);
  return hr;
}

HRESULT MakeSelfContainedAt(VARIANT& value, int depth);

// dst (empty) := the value src refers to, made self-contained.
HRESULT CopyReferenced(VARIANT& dst, const VARIANT& src, int depth) {
  if (depth > kMaxTransitDepth) return E_INVALIDARG;
  if ((src.vt & VT_BYREF) == 0) {
    const HRESULT hr = VariantCopy(&dst, &src);
    return FAILED(hr) ? hr : MakeSelfContainedAt(dst, depth);
  }
  if (src.byref == nullptr) return E_INVALIDARG;
  // A reference to a VARIANT is followed by recursion instead of VariantCopyInd, so each step of a
  // chain of referenced variants counts toward the depth limit.
  if ((src.vt & ~VT_BYREF) == VT_VARIANT) return CopyReferenced(dst, *src.pvarVal, depth + 1);
  // VariantCopyInd copies the referenced value into dst; what it copied may still be an array of
  // variants holding by-reference elements, so those are resolved next.
  const HRESULT hr = VariantCopyInd(&dst, &src);
  return FAILED(hr) ? hr : MakeSelfContainedAt(dst, depth);
}

// value is owned; by-reference parts inside arrays of variants become values.
HRESULT MakeSelfContainedAt(VARIANT& value, int depth) {
  if (depth > kMaxTransitDepth) return E_INVALIDARG;
  if (value.vt & VT_BYREF) {
    // The copy is built apart from value, so a failure leaves value exactly as it was.
    TVariant copy;
    const HRESULT hr = CopyReferenced(copy, value, depth + 1);
    if (FAILED(hr)) return hr;
    value = copy.Detach();  // a by-reference value owns nothing
    return S_OK;
  }
  // Only arrays of variants can hold by-reference elements, so every other array is left as it is.
  if ((value.vt & VT_ARRAY) && (value.vt & VT_TYPEMASK) == VT_VARIANT && value.parray != nullptr) {
    return ForEachElement<VARIANT>(value.parray, [depth](VARIANT& element) {
      return MakeSelfContainedAt(element, depth + 1);
    });
  }
  return S_OK;
}

// Calls visit(slot, isDispatch) for every interface pointer the value holds.
template <class F>
HRESULT ForEachInterface(VARIANT& value, F& visit, int depth) {
  if (depth > kMaxTransitDepth) return E_INVALIDARG;
  if (value.vt == VT_DISPATCH) return visit(reinterpret_cast<void**>(&value.pdispVal), true);
  if (value.vt == VT_UNKNOWN) return visit(reinterpret_cast<void**>(&value.punkVal), false);
  // By-reference values, non-array values of other types and null arrays hold no slot the visitor
  // could replace.
  if ((value.vt & VT_ARRAY) == 0 || (value.vt & VT_BYREF) != 0 || value.parray == nullptr) return S_OK;
  switch (value.vt & VT_TYPEMASK) {
    case VT_DISPATCH:
      return ForEachElement<IDispatch*>(value.parray, [&](IDispatch*& slot) {
        return visit(reinterpret_cast<void**>(&slot), true);
      });
    case VT_UNKNOWN:
      return ForEachElement<IUnknown*>(value.parray, [&](IUnknown*& slot) {
        return visit(reinterpret_cast<void**>(&slot), false);
      });
    case VT_VARIANT:
      return ForEachElement<VARIANT>(value.parray, [&](VARIANT& element) {
        return ForEachInterface(element, visit, depth + 1);
      });
    default:
      return S_OK;
  }
}

IUnknown* SlotObject(void** slot, bool isDispatch) {
  // A dispatch slot is read as IDispatch* and converted to IUnknown*, so callers get an IUnknown
  // pointer for either kind of slot.
  return isDispatch ? static_cast<IUnknown*>(*reinterpret_cast<IDispatch**>(slot)) : *reinterpret_cast<IUnknown**>(slot);
}

// Puts replacement (a counted reference) in the slot, asked for the slot's
// interface, and releases what the slot held.
HRESULT ReplaceSlot(void** slot, bool isDispatch, IUnknown* replacement) {
  void* fitted = nullptr;
  // The query comes first, so a failure leaves the slot and its reference untouched; the old
  // object is released only after the new reference is in hand.
  const HRESULT hr = replacement->QueryInterface(isDispatch ? IID_IDispatch : IID_IUnknown, &fitted);
  if (FAILED(hr)) return hr;
  SlotObject(slot, isDispatch)->Release();
  *slot = fitted;
  return S_OK;
}

}  // namespace

bool IsTransitByRefType(VARTYPE baseType) {
  // For array types only VT_ARRAY plus a base type is accepted; any other flag bit set alongside
  // them answers false.
  if (baseType & VT_ARRAY) return (baseType & ~(VT_ARRAY | VT_TYPEMASK)) == 0;
  switch (baseType) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4:
    case VT_I8: case VT_UI8: case VT_INT: case VT_UINT: case VT_R4: case VT_R8:
    case VT_CY: case VT_DATE: case VT_BSTR: case VT_DISPATCH: case VT_ERROR:
    case VT_BOOL: case VT_VARIANT: case VT_UNKNOWN: case VT_DECIMAL:
      return true;
    default:
      return false;
  }
}

HRESULT CopyForTransit(VARIANT& dst, const VARIANT& src) {
  // dst is initialised before the copy and cleared on failure, so the caller never gets a
  // half-built value.
  VariantInit(&dst);
  const HRESULT hr = CopyReferenced(dst, src, 0);
  if (FAILED(hr)) VariantClear(&dst);
  return hr;
}

HRESULT MakeSelfContained(VARIANT& value) { return MakeSelfContainedAt(value, 0); }

HRESULT MarshalValue(VARIANT& value) {
  auto visit = [](void** slot, bool isDispatch) -> HRESULT {
    IUnknown* object = SlotObject(slot, isDispatch);
    // Null slots and objects that already are proxies are left alone, so marshalling the same
    // value twice exports nothing new.
    if (object == nullptr || ProxyTarget(object)) return S_OK;
    std::shared_ptr<TExportRef> ref;
    const HRESULT hr = ExportObject(object, ref);
    if (FAILED(hr)) return hr;
    // ReplaceSlot takes its own reference through QueryInterface, so the slot holds a counted
    // reference to the proxy.
    return ReplaceSlot(slot, isDispatch, MakeProxy(std::move(ref)).Get());
  };
  return ForEachInterface(value, visit, 0);
}

HRESULT UnmarshalValue(VARIANT& value) {
  TApartment* here = TApartment::CurrentRaw();
  // With no apartment on this thread no proxy can belong here, so the value is left unchanged and
  // S_OK is answered.
  if (here == nullptr) return S_OK;
  auto visit = [here](void** slot, bool isDispatch) -> HRESULT {
    IUnknown* object = SlotObject(slot, isDispatch);
    if (object == nullptr) return S_OK;
    auto ref = ProxyTarget(object);
    // Proxies whose export belongs to another apartment stay proxies.
    if (!ref || ref->Owner().get() != here) return S_OK;
    IUnknown* real = here->FindExport(ref->Id());
    // When the id is no longer among this apartment's exports, the object is gone and the call
    // reports RPC_E_DISCONNECTED.
    if (real == nullptr) return RPC_E_DISCONNECTED;
    return ReplaceSlot(slot, isDispatch, real);
  };
  return ForEachInterface(value, visit, 0);
}

}  // namespace ss::com
