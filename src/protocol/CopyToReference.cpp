#include "protocol/CopyToReference.h"

#include <cstring>

#include "platform/base/Errors.h"
#include "platform/com/VarTypes.h"
#include "platform/com/Variant.h"
#include "protocol/VarTypeTable.h"

namespace ss::protocol {

using namespace com;

namespace {

// By-reference variants referring to by-reference variants: the caller's
// own storage, but a chain that loops must not hang the thread.
constexpr int kMaxReferenceChain = 64;

template <class TVariantRef>
TVariantRef* FollowVariants(TVariantRef* value) {
  for (int depth = 0; value->vt == (VT_VARIANT | VT_BYREF); ++depth) {
    if (depth == kMaxReferenceChain || value->pvarVal == nullptr) throw EOleSysError(E_POINTER);
    value = value->pvarVal;
  }
  return value;
}

// The value as a plain variant of its own (what it refers to, read through).
TVariant PlainCopy(const VARIANT& value) {
  TVariant copy;
  const HRESULT hr = VariantCopyInd(&copy, &value);
  if (FAILED(hr)) throw EOleSysError(hr);
  return copy;
}

BSTR TextOf(const VARIANT& value) { return value.vt == VT_BSTR ? value.bstrVal : *value.pbstrVal; }

void Reallocate(BSTR* target, BSTR text) {
  if (!SysReAllocStringLen(target, text, SysStringLen(text))) throw EError("Out of memory");
}

// A variant that owns its value: it takes the value's type.
void StoreInVariant(const VARIANT& value, VARIANT& target) {
  if ((value.vt & ~VT_BYREF) == VT_BSTR && target.vt == VT_BSTR) {
    Reallocate(&target.bstrVal, TextOf(value));
    return;
  }
  TVariant copy = PlainCopy(value);
  VariantClear(&target);
  target = copy.Detach();
}

// The object a value holds, counted, as the target type wants it.
IUnknown* ObjectFor(TVariant& value, VARTYPE base) {
  if (value.vt != VT_DISPATCH && value.vt != VT_UNKNOWN) RaiseConversionError(DISP_E_TYPEMISMATCH, value.vt, base);
  if (value.punkVal == nullptr) return nullptr;
  if (base == VT_UNKNOWN || value.vt == VT_DISPATCH) {
    IUnknown* object = value.punkVal;
    value.vt = VT_EMPTY;  // its reference passes to the target
    return object;
  }
  void* dispatch = nullptr;
  if (FAILED(value.punkVal->QueryInterface(IID_IDispatch, &dispatch))) {
    RaiseConversionError(DISP_E_TYPEMISMATCH, value.vt, base);
  }
  return static_cast<IUnknown*>(static_cast<IDispatch*>(dispatch));
}

// A typed by-reference record: it keeps its type; the converted value goes
// where it refers.
void StoreThroughReference(const VARIANT& value, VARIANT& target) {
  const auto base = static_cast<VARTYPE>(target.vt & ~VT_BYREF);
  if (target.byref == nullptr) throw EOleSysError(E_POINTER);
  TVariant plain = PlainCopy(value);
  // Nothing usable came back for a typed argument.
  if (plain.vt == VT_EMPTY || plain.vt == VT_NULL) return;

  if (base & VT_ARRAY) {
    if (plain.vt != base) RaiseConversionError(DISP_E_TYPEMISMATCH, plain.vt, base);
    SAFEARRAY* old = *target.pparray;
    *target.pparray = plain.parray;
    plain.vt = VT_EMPTY;
    if (old) SafeArrayDestroy(old);
    return;
  }
  switch (base) {
    case VT_BSTR: {
      const TVariant text = plain.vt == VT_BSTR ? std::move(plain) : plain.ChangeType(VT_BSTR);
      Reallocate(target.pbstrVal, text.bstrVal);
      return;
    }
    case VT_DISPATCH:
    case VT_UNKNOWN: {
      IUnknown* object = ObjectFor(plain, base);
      IUnknown* old = *target.ppunkVal;
      *target.ppunkVal = object;
      if (old) old->Release();
      return;
    }
    default: {
      // The wire's size for the types it carries (none for a decimal, which
      // travels without content); the storage size for any other.
      const UINT size = base < kBaseTypeCount ? kValueSizes[base] : detail::ScalarSize(base);
      if (size == 0) return;
      const TVariant converted = plain.vt == base ? std::move(plain) : plain.ChangeType(base);
      std::memcpy(target.byref, &converted.llVal, size);
      return;
    }
  }
}

}  // namespace

void CopyToReference(const VARIANT& value, VARIANT& target) {
  const VARIANT& source = *FollowVariants(&value);
  VARIANT& into = *FollowVariants(&target);
  if (into.vt & VT_BYREF) {
    StoreThroughReference(source, into);
  } else {
    StoreInVariant(source, into);
  }
}

}  // namespace ss::protocol
