// VariantChangeType: conversions between the scalar variant types.
//
// Numbers go through TVarNumber (exact where the source is exact, banker's
// rounding to integers), text through the number and date readers and
// writers, booleans are -1 / 0 as numbers and "True" / "False" as text.
// Objects never convert to values (the default property is not called).
#include <cstring>

#include "platform/com/OleAuto.h"
#include "platform/com/OleDate.h"
#include "platform/com/VarNumber.h"
#include "platform/com/VarTypes.h"
#include "platform/text/Text.h"

namespace ss::com {
namespace {

using detail::TVarNumber;

// Plain targets are the types a VARIANT may hold by value, without VT_ARRAY or VT_BYREF;
// VT_VARIANT is not a target.
bool IsScalarTarget(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE:
    case VT_BSTR: case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN: case VT_DECIMAL: case VT_I1:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
      return true;
    default:
      return false;
  }
}

// The range of an integer type; false for other types.
bool IntegerRange(VARTYPE vt, __int128& low, __int128& high) {
  switch (vt) {
    case VT_I1: low = INT8_MIN; high = INT8_MAX; return true;
    case VT_UI1: low = 0; high = UINT8_MAX; return true;
    case VT_I2: low = INT16_MIN; high = INT16_MAX; return true;
    case VT_UI2: low = 0; high = UINT16_MAX; return true;
    case VT_I4: case VT_INT: low = INT32_MIN; high = INT32_MAX; return true;
    case VT_UI4: case VT_UINT: low = 0; high = UINT32_MAX; return true;
    case VT_I8: low = INT64_MIN; high = INT64_MAX; return true;
    case VT_UI8: low = 0; high = UINT64_MAX; return true;
    default: return false;
  }
}

// Callers have range-checked v, so each cast keeps the value; VT_INT and VT_UINT share the ranges
// of VT_I4 and VT_UI4.
void StoreInteger(VARIANT& out, VARTYPE vt, __int128 v) {
  switch (vt) {
    case VT_I1: out.cVal = static_cast<CHAR>(v); break;
    case VT_UI1: out.bVal = static_cast<BYTE>(v); break;
    case VT_I2: out.iVal = static_cast<SHORT>(v); break;
    case VT_UI2: out.uiVal = static_cast<USHORT>(v); break;
    case VT_I4: out.lVal = static_cast<LONG>(v); break;
    case VT_INT: out.intVal = static_cast<INT>(v); break;
    case VT_UI4: out.ulVal = static_cast<ULONG>(v); break;
    case VT_UINT: out.uintVal = static_cast<UINT>(v); break;
    case VT_I8: out.llVal = static_cast<LONGLONG>(v); break;
    case VT_UI8: out.ullVal = static_cast<ULONGLONG>(v); break;
    default: break;
  }
  out.vt = vt;
}

// Integer targets round through NumberToInteger against the type's range, e.g. 2.5 to VT_I2 gives
// 2 and 70000 gives DISP_E_OVERFLOW; other targets write their union member directly, and a
// failure there resets out to Empty.
HRESULT FromNumber(const TVarNumber& n, VARTYPE vt, VARIANT& out) {
  __int128 low = 0;
  __int128 high = 0;
  if (IntegerRange(vt, low, high)) {
    __int128 value = 0;
    if (const HRESULT hr = detail::NumberToInteger(n, low, high, value); FAILED(hr)) return hr;
    StoreInteger(out, vt, value);
    return S_OK;
  }
  HRESULT hr = S_OK;
  switch (vt) {
    case VT_R4: hr = detail::NumberToFloat(n, out.fltVal); break;
    case VT_R8: hr = detail::NumberToDouble(n, out.dblVal); break;
    case VT_CY: hr = detail::NumberToCurrency(n, out.cyVal); break;
    case VT_BOOL: out.boolVal = detail::NumberIsNonZero(n) ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_DATE:
      hr = detail::NumberToDouble(n, out.date);
      // A date is the number of days as a double, checked against the OLE date range after the
      // conversion.
      if (SUCCEEDED(hr) && !IsValidOleDate(out.date)) hr = DISP_E_OVERFLOW;
      break;
    case VT_DECIMAL: {
      DECIMAL d{};
      hr = detail::NumberToDecimal(n, d);
      if (SUCCEEDED(hr)) out.decVal = d;  // overlays vt, which is set below
      break;
    }
    default: return DISP_E_TYPEMISMATCH;
  }
  if (FAILED(hr)) {
    VariantInit(&out);
    return hr;
  }
  out.vt = vt;
  return S_OK;
}

// Widens each byte to one UTF-16 unit, so only ASCII text comes through unchanged.
HRESULT StoreText(VARIANT& out, std::string_view ascii) {
  const std::u16string wide(ascii.begin(), ascii.end());
  BSTR text = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  if (text == nullptr) return E_OUTOFMEMORY;
  out.vt = VT_BSTR;
  out.bstrVal = text;
  return S_OK;
}

HRESULT ToText(const VARIANT& value, USHORT flags, VARIANT& out) {
  // Empty becomes an empty string and Boolean becomes -1 or 0 unless VARIANT_ALPHABOOL asks for
  // the words; reals use 7 or 15 significant digits.
  switch (value.vt) {
    case VT_EMPTY:
      return StoreText(out, "");
    case VT_BOOL:
      if (flags & VARIANT_ALPHABOOL) return StoreText(out, value.boolVal ? "True" : "False");
      return StoreText(out, value.boolVal ? "-1" : "0");
    case VT_DATE: {
      std::string text;
      if (!OleDateToText(value.date, text)) return DISP_E_OVERFLOW;
      return StoreText(out, text);
    }
    case VT_R4:
      return StoreText(out, detail::RealText(value.fltVal, 7));
    case VT_R8:
      return StoreText(out, detail::RealText(value.dblVal, 15));
    // Integers, currency and decimals print from their scaled mantissa with trailing fraction
    // zeros dropped, e.g. currency 12.5000 prints as "12.5"; types without a number fail in
    // NumberFromVariant.
    default: {
      TVarNumber n;
      if (const HRESULT hr = detail::NumberFromVariant(value, n); FAILED(hr)) return hr;
      return StoreText(out, detail::ScaledText(n.Mantissa, n.Scale));
    }
  }
}

std::u16string_view Trimmed(std::u16string_view s) {
  auto blank = [](char16_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

HRESULT FromText(BSTR bstr, VARTYPE vt, VARIANT& out) {
  // A null BSTR is read as empty text.
  const std::u16string_view text(bstr == nullptr ? u"" : bstr, SysStringLen(bstr));
  if (vt == VT_DATE) {
    DATE date = 0;
    if (const HRESULT hr = OleDateFromText(text, date); FAILED(hr)) return hr;
    out.vt = VT_DATE;
    out.date = date;
    return S_OK;
  }
  // Boolean targets take "True" or "False" in any case with blanks around; other text, such as "1"
  // or "-1", goes on to the number parser, where nonzero means true.
  if (vt == VT_BOOL) {
    const std::u16string_view word = Trimmed(text);
    if (text::EqualsNoCase(word, u"True") || text::EqualsNoCase(word, u"False")) {
      out.vt = VT_BOOL;
      out.boolVal = text::EqualsNoCase(word, u"True") ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    }
  }
  TVarNumber n;
  if (const HRESULT hr = detail::ParseNumber(text, n); FAILED(hr)) return hr;
  return FromNumber(n, vt, out);
}

// A null object converts to a null of the target type; otherwise QueryInterface supplies the new
// reference that out then owns, and an object lacking the interface is a mismatch.
HRESULT ToInterface(const VARIANT& value, VARTYPE vt, VARIANT& out) {
  if (value.vt != VT_UNKNOWN && value.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
  void* object = nullptr;
  if (value.punkVal != nullptr &&
      FAILED(value.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &object)))
    return DISP_E_TYPEMISMATCH;
  out.vt = vt;
  out.punkVal = static_cast<IUnknown*>(object);
  return S_OK;
}

// value is a plain (not by-reference) valid variant; out is empty.
HRESULT Convert(const VARIANT& value, USHORT flags, VARTYPE vt, VARIANT& out) {
  const VARTYPE from = value.vt;
  if (from == vt) return VariantCopy(&out, &value);
  if (vt == VT_EMPTY) return S_OK;
  if ((from | vt) & VT_ARRAY) return DISP_E_TYPEMISMATCH;
  if (vt == VT_NULL) {
    if (from != VT_EMPTY) return DISP_E_TYPEMISMATCH;
    out.vt = VT_NULL;
    return S_OK;
  }
  if (from == VT_NULL || from == VT_ERROR || vt == VT_ERROR) return DISP_E_TYPEMISMATCH;
  if (vt == VT_DISPATCH || vt == VT_UNKNOWN) return ToInterface(value, vt, out);
  if (from == VT_DISPATCH || from == VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
  if (vt == VT_BSTR) return ToText(value, flags, out);
  // Text converts to dates, booleans and numbers by parsing; everything left is a number-to-number
  // conversion.
  if (from == VT_BSTR) return FromText(value.bstrVal, vt, out);
  TVarNumber n;
  if (const HRESULT hr = detail::NumberFromVariant(value, n); FAILED(hr)) return hr;
  __int128 low = 0;
  __int128 high = 0;
  // True is all bits set, also in an unsigned type.
  if (from == VT_BOOL && value.boolVal && IntegerRange(vt, low, high) && low == 0) n = TVarNumber::FromInteger(high);
  return FromNumber(n, vt, out);
}

}  // namespace

// Validates both types, reads a by-reference source through, converts into a local result and only
// then replaces the destination, so on any failure pvargDest is left as it was.
HRESULT VariantChangeType(VARIANT* pvargDest, const VARIANT* pvarSrc, USHORT wFlags, VARTYPE vt) {
  if (pvargDest == nullptr || pvarSrc == nullptr) return E_INVALIDARG;
  if (!detail::IsValidVariantType(pvarSrc->vt)) return DISP_E_BADVARTYPE;
  // An array target must be a valid array type without VT_BYREF; by-reference scalar targets are
  // rejected too.
  const bool validTarget = (vt & VT_ARRAY) ? !(vt & VT_BYREF) && detail::IsValidVariantType(vt) : IsScalarTarget(vt);
  if (!validTarget) return DISP_E_BADVARTYPE;

  // Read a reference through first.
  VARIANT referenced;
  VariantInit(&referenced);
  const VARIANT* value = pvarSrc;
  if (pvarSrc->vt & VT_BYREF) {
    if (const HRESULT hr = VariantCopyInd(&referenced, pvarSrc); FAILED(hr)) return hr;
    value = &referenced;
  }
  VARIANT result;
  VariantInit(&result);
  HRESULT hr = Convert(*value, wFlags, vt, result);
  // The read-through copy is freed before the result is checked, since the result owns its own
  // data.
  VariantClear(&referenced);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  // Clearing the destination after converting: it may be the source.
  if (hr = VariantClear(pvargDest); FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  // The bits move into the destination, so result is not cleared.
  std::memcpy(pvargDest, &result, sizeof(VARIANT));
  return S_OK;
}

}  // namespace ss::com
