// TVarNumber: a number on its way from one variant type to another.
//
// Integers, currency, decimals and numeric text are carried exactly as a
// scaled integer (Mantissa / 10^Scale); reals and dates as a double. Every
// number also carries its double value, which real targets use. Rounding to
// fewer decimals is banker's rounding (a half goes to the even neighbour), as
// the platform's conversions round. Internal to ss_platform_com.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/OleAuto.h"

namespace ss::com::detail {

struct TVarNumber {
  bool HasExact = false;
  __int128 Mantissa = 0;  // signed; |Mantissa| < 10^36
  int Scale = 0;          // 0 to 36
  bool Sticky = false;    // nonzero digits were dropped beyond Mantissa
  double Real = 0;
  bool RealOverflow = false;  // text too large for a double

  static TVarNumber FromInteger(__int128 value);
  static TVarNumber FromScaled(__int128 mantissa, int scale);
  static TVarNumber FromReal(double value);
};

// The value of a scalar numeric VARIANT (EMPTY, BOOL as -1 or 0, the
// integers, R4, R8, CY, DATE, DECIMAL); DISP_E_TYPEMISMATCH for any other
// type, E_INVALIDARG for a decimal whose scale or sign byte is malformed.
HRESULT NumberFromVariant(const VARIANT& value, TVarNumber& out);

// Parses numeric text: blanks around, an optional sign, digits with optional
// ',' group separators, an optional '.' fraction, an optional exponent.
// DISP_E_TYPEMISMATCH for anything else.
HRESULT ParseNumber(std::u16string_view text, TVarNumber& out);

// Rounds to an integer within [low, high]; DISP_E_OVERFLOW outside.
HRESULT NumberToInteger(const TVarNumber& n, __int128 low, __int128 high, __int128& out);
HRESULT NumberToCurrency(const TVarNumber& n, CY& out);
HRESULT NumberToDecimal(const TVarNumber& n, DECIMAL& out);
HRESULT NumberToDouble(const TVarNumber& n, DOUBLE& out);
HRESULT NumberToFloat(const TVarNumber& n, FLOAT& out);
bool NumberIsNonZero(const TVarNumber& n);

// Text forms as the platform writes them: plain digits for integers, up to
// 15 significant digits for doubles (7 for singles) with an exponent only for
// very large or small magnitudes ("1E+20", "1E-05"), trailing fraction
// zeros dropped for currency and decimals.
std::string IntegerText(__int128 value);
std::string ScaledText(__int128 mantissa, int scale);
std::string RealText(double value, int significantDigits);

}  // namespace ss::com::detail
