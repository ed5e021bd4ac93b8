/*
 * Converts between COM variants and the kit's values. Plain follows nested by-reference variants
 * and copies the value at the end. ArrayElements opens a one-dimensional safe array into a vector,
 * and MakeArray builds a zero-based vector array of one element type. Any shape or type they
 * cannot handle raises DISP_E_TYPEMISMATCH through TypeMismatch.
 */
#include "socketserver/kit/Values.h"

namespace ss::kit::detail {
namespace {

// How many by-reference variants a value is followed through.
constexpr int kMaxIndirection = 8;

}  // namespace

void TypeMismatch() { throw EOleSysError(com::DISP_E_TYPEMISMATCH); }

TVariant Plain(const com::VARIANT& v) {
  const com::VARIANT* at = &v;
  // Up to kMaxIndirection links are followed; a ninth link, or a null one, is a type mismatch.
  for (int hops = 0; at->vt == (com::VT_BYREF | com::VT_VARIANT); ++hops) {
    if (hops == kMaxIndirection || at->pvarVal == nullptr) TypeMismatch();
    at = at->pvarVal;
  }
  TVariant result;
  // VariantCopyInd removes any remaining by-reference level, so result owns a copy of its own.
  if (com::FAILED(com::VariantCopyInd(&result, at))) TypeMismatch();
  return result;
}

std::vector<TVariant> ArrayElements(const TVariant& value) {
  const TVariant plain = Plain(value);
  // Only a one-dimensional array is accepted; a null array pointer counts as a mismatch.
  if (!(plain.vt & com::VT_ARRAY) || plain.parray == nullptr || com::SafeArrayGetDim(plain.parray) != 1) {
    TypeMismatch();
  }
  com::SAFEARRAY* array = plain.parray;
  com::VARTYPE elementType = com::VT_EMPTY;
  com::LONG low = 0, high = -1;
  if (com::FAILED(com::SafeArrayGetVartype(array, &elementType)) ||
      com::FAILED(com::SafeArrayGetLBound(array, 1, &low)) || com::FAILED(com::SafeArrayGetUBound(array, 1, &high))) {
    TypeMismatch();
  }
  std::vector<TVariant> items;
  items.reserve(array->rgsabound[0].cElements);
  // Bounds are inclusive and need not start at zero: LBound 1 and UBound 3 give three elements.
  for (com::LONG i = low; i <= high; ++i) {
    TVariant item;
    if (elementType == com::VT_VARIANT) {
      if (com::FAILED(com::SafeArrayGetElement(array, &i, &item))) TypeMismatch();
    } else {
      item.vt = elementType;  // the element's bytes land in the value's storage
      if (com::FAILED(com::SafeArrayGetElement(array, &i, &item.llVal))) {
        // vt goes back to VT_EMPTY before the throw, so the item's destructor does not release
        // storage the failed copy never filled.
        item.vt = com::VT_EMPTY;
        TypeMismatch();
      }
    }
    items.push_back(std::move(item));
  }
  return items;
}

TVariant MakeArray(com::VARTYPE vt, const std::vector<TVariant>& values) {
  com::SAFEARRAY* array = com::SafeArrayCreateVector(vt, 0, static_cast<com::ULONG>(values.size()));
  if (array == nullptr) throw EOleSysError(com::E_OUTOFMEMORY);
  // result owns the array from here on, so a throw while filling it still frees the array.
  TVariant result = TVariant::AdoptArray(array);
  for (com::LONG i = 0; i < static_cast<com::LONG>(values.size()); ++i) {
    const TVariant& item = values[static_cast<std::size_t>(i)];
    com::HRESULT hr;
    if (vt == com::VT_VARIANT) {
      hr = com::SafeArrayPutElement(array, &i, &item);
    } else if (vt == com::VT_BSTR || vt == com::VT_DISPATCH || vt == com::VT_UNKNOWN) {
      // An element of another type is converted first. BSTR, IDispatch and IUnknown are passed as
      // the pointer itself, as SafeArrayPutElement takes those types.
      const TVariant typed = item.vt == vt ? item : item.ChangeType(vt);
      hr = com::SafeArrayPutElement(array, &i, reinterpret_cast<const void*>(typed.bstrVal));
    } else {
      const TVariant typed = item.vt == vt ? item : item.ChangeType(vt);
      // Other element types pass the address of the value's storage.
      hr = com::SafeArrayPutElement(array, &i, &typed.llVal);
    }
    OleCheck(hr);
  }
  return result;
}

}  // namespace ss::kit::detail
