// Small makers of typed TVariant values for the value tests.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/Variant.h"

namespace ss::com::testing {

// Builds a value of a type TVariant has no constructor for. The setter writes one union member of
// an Empty TVariant, then vt is set to match. The setter runs before Typed returns, so capturing
// the argument by reference is enough.
template <typename Setter>
TVariant Typed(VARTYPE vt, Setter set) {
  TVariant v;
  set(static_cast<VARIANT&>(v));
  v.vt = vt;
  return v;
}

inline TVariant I1(int v) { return Typed(VT_I1, [&](VARIANT& x) { x.cVal = static_cast<CHAR>(v); }); }
inline TVariant UI1(unsigned v) { return Typed(VT_UI1, [&](VARIANT& x) { x.bVal = static_cast<BYTE>(v); }); }
inline TVariant I2(int v) { return Typed(VT_I2, [&](VARIANT& x) { x.iVal = static_cast<SHORT>(v); }); }
inline TVariant UI2(unsigned v) { return Typed(VT_UI2, [&](VARIANT& x) { x.uiVal = static_cast<USHORT>(v); }); }
inline TVariant I4(std::int32_t v) { return TVariant(v); }
inline TVariant UI4(std::uint32_t v) { return Typed(VT_UI4, [&](VARIANT& x) { x.ulVal = v; }); }
inline TVariant Int(std::int32_t v) { return Typed(VT_INT, [&](VARIANT& x) { x.intVal = v; }); }
inline TVariant UInt(std::uint32_t v) { return Typed(VT_UINT, [&](VARIANT& x) { x.uintVal = v; }); }
inline TVariant I8(std::int64_t v) { return Typed(VT_I8, [&](VARIANT& x) { x.llVal = v; }); }
inline TVariant UI8(std::uint64_t v) { return Typed(VT_UI8, [&](VARIANT& x) { x.ullVal = v; }); }
inline TVariant R4(float v) { return Typed(VT_R4, [&](VARIANT& x) { x.fltVal = v; }); }
inline TVariant R8(double v) { return TVariant(v); }
// Currency is a count of ten-thousandths: Cy(12345) is 1.2345.
inline TVariant Cy(std::int64_t tenThousandths) {
  return Typed(VT_CY, [&](VARIANT& x) { x.cyVal.int64 = tenThousandths; });
}
inline TVariant Date(double v) { return Typed(VT_DATE, [&](VARIANT& x) { x.date = v; }); }
inline TVariant Bool(bool v) { return TVariant(v); }
inline TVariant Str(std::u16string_view v) { return TVariant(v); }
inline TVariant Error(SCODE v) { return Typed(VT_ERROR, [&](VARIANT& x) { x.scode = v; }); }
inline TVariant Empty() { return TVariant(); }
// The value is mantissa / 10^scale, and negative when sign is 0x80, so Dec(75, 1) is 7.5.
// DECIMAL{} zeroes the high 32 bits of the mantissa. In the standard VARIANT layout decVal
// overlaps vt, so vt is written after it.
inline TVariant Dec(std::uint64_t mantissa, int scale, bool negative = false) {
  TVariant v;
  v.decVal = DECIMAL{};
  v.decVal.Lo64 = mantissa;
  v.decVal.scale = static_cast<BYTE>(scale);
  v.decVal.sign = negative ? 0x80 : 0;
  v.vt = VT_DECIMAL;
  return v;
}

}  // namespace ss::com::testing
