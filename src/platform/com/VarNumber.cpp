// Exact and real numbers between variant types; numeric text.
#include "platform/com/VarNumber.h"

#include <cfloat>
#include <charconv>
#include <cmath>

namespace ss::com::detail {
namespace {

// Thirty-six digits keep both the mantissa and its products with powers of ten below 10^38, within
// signed 128 bits.
constexpr int kMaxDigits = 36;     // significant digits kept exactly
constexpr int kMaxPower = 38;      // 10^38 still fits a signed 128-bit value
constexpr int kMaxDecimalScale = 28;
// The largest magnitude a DECIMAL's 96-bit mantissa can hold.
constexpr __int128 kDecimalMax = (static_cast<__int128>(1) << 96) - 1;

constexpr __int128 Pow10(int k) {
  __int128 p = 1;
  for (int i = 0; i < k; ++i) p *= 10;
  return p;
}

constexpr __int128 Abs(__int128 v) { return v < 0 ? -v : v; }

// mantissa / 10^k rounded half to even; sticky says the true magnitude is a
// little more than |mantissa| (digits dropped earlier).
__int128 RoundDiv(__int128 mantissa, int k, bool sticky) {
  // Half to even: 25 / 10 gives 2, 35 / 10 gives 4, and 25 / 10 with sticky set gives 3. Any k
  // above 38 divides by more than twice the largest 128-bit magnitude, so the result is 0.
  if (k == 0) return mantissa;
  const bool negative = mantissa < 0;
  const __int128 magnitude = Abs(mantissa);
  if (k > kMaxPower) return 0;  // far below one half
  const __int128 divisor = Pow10(k);
  __int128 q = magnitude / divisor;
  const __int128 twice = (magnitude % divisor) * 2;
  if (twice > divisor || (twice == divisor && (sticky || (q & 1)))) ++q;
  return negative ? -q : q;
}

double ScaledToDouble(__int128 mantissa, int scale) {
  // Numbers up to 2^53 and 10^22 are both exact as doubles, so the division rounds only once;
  // anything larger divides in long double.
  constexpr __int128 kExactDoubleMax = static_cast<__int128>(1) << 53;
  if (Abs(mantissa) <= kExactDoubleMax && scale <= 22)  // both factors exact: one rounding
    return static_cast<double>(static_cast<long long>(mantissa)) / static_cast<double>(Pow10(scale));
  return static_cast<double>(static_cast<long double>(mantissa) / static_cast<long double>(Pow10(scale)));
}

bool IsBlank(char16_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool IsDigit(char16_t c) { return c >= '0' && c <= '9'; }

}  // namespace

TVarNumber TVarNumber::FromInteger(__int128 value) { return FromScaled(value, 0); }

// Keeps the exact value and its double together, so later conversions can choose either one.
TVarNumber TVarNumber::FromScaled(__int128 mantissa, int scale) {
  TVarNumber n;
  n.HasExact = true;
  n.Mantissa = mantissa;
  n.Scale = scale;
  n.Real = ScaledToDouble(mantissa, scale);
  return n;
}

// HasExact stays false, so conversions from this number use the double alone.
TVarNumber TVarNumber::FromReal(double value) {
  TVarNumber n;
  n.Real = value;
  return n;
}

HRESULT NumberFromVariant(const VARIANT& v, TVarNumber& out) {
  switch (v.vt) {
    case VT_EMPTY: out = TVarNumber::FromInteger(0); return S_OK;
    // True becomes -1, the variant convention.
    case VT_BOOL: out = TVarNumber::FromInteger(v.boolVal ? -1 : 0); return S_OK;
    case VT_I1: out = TVarNumber::FromInteger(v.cVal); return S_OK;
    case VT_UI1: out = TVarNumber::FromInteger(v.bVal); return S_OK;
    case VT_I2: out = TVarNumber::FromInteger(v.iVal); return S_OK;
    case VT_UI2: out = TVarNumber::FromInteger(v.uiVal); return S_OK;
    case VT_I4: out = TVarNumber::FromInteger(v.lVal); return S_OK;
    case VT_UI4: out = TVarNumber::FromInteger(v.ulVal); return S_OK;
    case VT_INT: out = TVarNumber::FromInteger(v.intVal); return S_OK;
    case VT_UINT: out = TVarNumber::FromInteger(v.uintVal); return S_OK;
    case VT_I8: out = TVarNumber::FromInteger(v.llVal); return S_OK;
    case VT_UI8: out = TVarNumber::FromInteger(v.ullVal); return S_OK;
    case VT_R4: out = TVarNumber::FromReal(v.fltVal); return S_OK;
    case VT_R8: out = TVarNumber::FromReal(v.dblVal); return S_OK;
    // A date is taken as its day count, a plain real number.
    case VT_DATE: out = TVarNumber::FromReal(v.date); return S_OK;
    case VT_CY: out = TVarNumber::FromScaled(v.cyVal.int64, 4); return S_OK;
    case VT_DECIMAL: {
      const DECIMAL& d = v.decVal;
      // A scale above 28, or any sign bit other than the top one, is rejected rather than read.
      if (d.scale > kMaxDecimalScale || (d.sign & 0x7F) != 0) return E_INVALIDARG;
      const __int128 magnitude = static_cast<__int128>(d.Hi32) << 64 | d.Lo64;
      out = TVarNumber::FromScaled((d.sign & 0x80) ? -magnitude : magnitude, d.scale);
      return S_OK;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// Accepts blanks, a sign, digits with commas between them, a fraction, an exponent and more
// blanks: "1,234.50" collects digits "123450" with 2 fraction digits.
HRESULT ParseNumber(std::u16string_view text, TVarNumber& out) {
  std::size_t i = 0;
  const std::size_t end = text.size();
  while (i < end && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';

  std::string digits;  // every mantissa digit, integer part then fraction
  long long fractionDigits = 0;
  for (; i < end; ++i) {
    if (IsDigit(text[i])) {
      digits.push_back(static_cast<char>(text[i]));
    } else if (text[i] == ',' && !digits.empty() && i + 1 < end && IsDigit(text[i + 1])) {
      continue;  // group separator between digits
    } else {
      break;
    }
  }
  if (i < end && text[i] == '.') {
    for (++i; i < end && IsDigit(text[i]); ++i) {
      digits.push_back(static_cast<char>(text[i]));
      ++fractionDigits;
    }
  }
  // A bare sign or a lone "." is rejected, while ".5" is accepted.
  if (digits.empty()) return DISP_E_TYPEMISMATCH;
  long long exponent = 0;
  if (i < end && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negativeExponent = false;
    if (i < end && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
    if (i >= end || !IsDigit(text[i])) return DISP_E_TYPEMISMATCH;
    for (; i < end && IsDigit(text[i]); ++i)
      if (exponent < 1'000'000) exponent = exponent * 10 + (text[i] - '0');  // saturates far out of range
    if (negativeExponent) exponent = -exponent;
  }
  while (i < end && IsBlank(text[i])) ++i;
  if (i != end) return DISP_E_TYPEMISMATCH;

  // value = digits * 10^power
  const long long power = exponent - fractionDigits;
  const std::size_t firstSignificant = digits.find_first_not_of('0');
  TVarNumber n;
  // Digits that are all zero, as in "000.0", give an exact zero.
  if (firstSignificant == std::string::npos) {
    n = TVarNumber::FromInteger(0);
    out = n;
    return S_OK;
  }

  // The double, correctly rounded from all the digits.
  const std::string significant = digits.substr(firstSignificant);
  // The digits are handed to from_chars in one piece, so the double is rounded only once, from the
  // full text.
  const std::string realText = (negative ? "-" : "") + significant + "e" + std::to_string(power);
  double real = 0;
  const auto [ptr, ec] = std::from_chars(realText.data(), realText.data() + realText.size(), real);
  if (ec == std::errc::result_out_of_range) {
    // The count of digits before the point decides which way the value left the range: "1e400"
    // gives 1 + 400 > 0, so overflow; "1e-400" gives a signed zero.
    const long long magnitude = static_cast<long long>(significant.size()) + power;  // decimal digits before the point
    if (magnitude > 0) {
      n.RealOverflow = true;
      real = negative ? -HUGE_VAL : HUGE_VAL;
    } else {
      real = negative ? -0.0 : 0.0;
    }
  } else if (ec != std::errc() || ptr != realText.data() + realText.size()) {
    return DISP_E_TYPEMISMATCH;
  }
  n.Real = real;

  // The exact form, when the integer part has at most kMaxDigits digits.
  std::string kept = significant;
  long long keptPower = power;
  bool sticky = false;
  // Only the first 36 digits are kept; sticky records whether any dropped digit was non-zero, and
  // the power grows by the number dropped.
  if (kept.size() > static_cast<std::size_t>(kMaxDigits)) {
    sticky = kept.find_first_not_of('0', kMaxDigits) != std::string::npos;
    keptPower += static_cast<long long>(kept.size()) - kMaxDigits;
    kept.resize(kMaxDigits);
  }
  __int128 mantissa = 0;
  for (char c : kept) mantissa = mantissa * 10 + (c - '0');
  if (keptPower >= 0) {
    // An integer is exact only when it has at most 36 digits: "5e30" has 31 and is exact, while
    // "5e40" keeps only the double.
    if (static_cast<long long>(kept.size()) + keptPower <= kMaxDigits) {
      n.HasExact = true;
      n.Mantissa = mantissa * Pow10(static_cast<int>(keptPower));
      n.Scale = 0;
    }
  } else {
    long long scale = -keptPower;
    // Scales past 36 are cut back: "1e-40" is mantissa 1 at scale 40; dropping 4 digits leaves 0
    // with sticky set, at scale 36.
    if (scale > kMaxDigits) {
      const long long drop = scale - kMaxDigits;
      if (drop > kMaxPower) {
        sticky = sticky || mantissa != 0;
        mantissa = 0;
      } else {
        const __int128 divisor = Pow10(static_cast<int>(drop));
        sticky = sticky || mantissa % divisor != 0;
        mantissa /= divisor;
      }
      scale = kMaxDigits;
    }
    n.HasExact = true;
    n.Mantissa = mantissa;
    n.Scale = static_cast<int>(scale);
  }
  if (n.HasExact) {
    n.Sticky = sticky;
    if (negative) n.Mantissa = -n.Mantissa;
  }
  out = n;
  return S_OK;
}

HRESULT NumberToInteger(const TVarNumber& n, __int128 low, __int128 high, __int128& out) {
  __int128 value = 0;
  if (n.HasExact) {
    // An exact value rounds half to even through RoundDiv; a real one uses nearbyint and must lie
    // within ±1e38 before the cast to 128 bits.
    value = RoundDiv(n.Mantissa, n.Scale, n.Sticky);
  } else {
    if (std::isnan(n.Real)) return DISP_E_OVERFLOW;
    const double rounded = std::nearbyint(n.Real);  // the default mode rounds half to even
    if (!(rounded > -1e38 && rounded < 1e38)) return DISP_E_OVERFLOW;
    value = static_cast<__int128>(rounded);
  }
  if (value < low || value > high) return DISP_E_OVERFLOW;
  out = value;
  return S_OK;
}

HRESULT NumberToCurrency(const TVarNumber& n, CY& out) {
  constexpr int kCurrencyScale = 4;
  __int128 value = 0;
  if (n.HasExact) {
    // At scale 4 or more, the value is rounded down to scale 4; a smaller scale is multiplied up
    // instead: "1.5" (15 at scale 1) becomes 15000.
    if (n.Scale >= kCurrencyScale) {
      value = RoundDiv(n.Mantissa, n.Scale - kCurrencyScale, n.Sticky);
    } else {
      // Past 10^20 the result would far exceed 64 bits anyway; the limit also keeps the product
      // within 128 bits.
      if (Abs(n.Mantissa) > Pow10(20)) return DISP_E_OVERFLOW;
      value = n.Mantissa * Pow10(kCurrencyScale - n.Scale);
    }
    if (value < INT64_MIN || value > INT64_MAX) return DISP_E_OVERFLOW;
  } else {
    if (std::isnan(n.Real)) return DISP_E_OVERFLOW;
    const double rounded = std::nearbyint(n.Real * 10000.0);
    // The upper bound is excluded, since 2^63 itself does not fit in 64 bits.
    if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) return DISP_E_OVERFLOW;
    value = static_cast<__int128>(rounded);
  }
  out.int64 = static_cast<LONGLONG>(value);
  return S_OK;
}

HRESULT NumberToDecimal(const TVarNumber& n, DECIMAL& out) {
  TVarNumber exact = n;
  if (!exact.HasExact) {
    // A real carries 15 significant digits into a decimal.
    if (!std::isfinite(n.Real)) return DISP_E_OVERFLOW;
    // The real is printed to 15 significant digits and parsed again: 0.1 becomes "0.1", mantissa 1
    // at scale 1.
    const std::string text = RealText(n.Real, 15);
    if (FAILED(ParseNumber(std::u16string(text.begin(), text.end()), exact)) || !exact.HasExact)
      return DISP_E_OVERFLOW;
  }
  // Fewest decimals dropped that make the mantissa fit 96 bits, rounding once.
  int scale = exact.Scale < kMaxDecimalScale ? exact.Scale : kMaxDecimalScale;
  // Each attempt rounds from the original mantissa, so the value is rounded once, however many
  // digits end up dropped.
  __int128 mantissa = RoundDiv(exact.Mantissa, exact.Scale - scale, exact.Sticky);
  while (Abs(mantissa) > kDecimalMax) {
    if (scale == 0) return DISP_E_OVERFLOW;
    --scale;
    mantissa = RoundDiv(exact.Mantissa, exact.Scale - scale, exact.Sticky);
  }
  const __int128 magnitude = Abs(mantissa);
  out = DECIMAL{};
  out.scale = static_cast<BYTE>(scale);
  // The DECIMAL holds the magnitude and marks a negative value with sign 0x80.
  out.sign = mantissa < 0 ? 0x80 : 0;
  out.Hi32 = static_cast<ULONG>(magnitude >> 64);
  out.Lo64 = static_cast<ULONGLONG>(magnitude);
  return S_OK;
}

HRESULT NumberToDouble(const TVarNumber& n, DOUBLE& out) {
  if (n.RealOverflow) return DISP_E_OVERFLOW;
  out = n.Real;
  return S_OK;
}

HRESULT NumberToFloat(const TVarNumber& n, FLOAT& out) {
  if (n.RealOverflow) return DISP_E_OVERFLOW;
  const float value = static_cast<float>(n.Real);
  // Overflow only when a finite double becomes infinite as a float; an infinity that comes in
  // stays infinite.
  if (std::isinf(value) && std::isfinite(n.Real)) return DISP_E_OVERFLOW;
  out = value;
  return S_OK;
}

bool NumberIsNonZero(const TVarNumber& n) {
  // Sticky makes a tiny value such as "1e-40" count as non-zero, even though its kept mantissa is
  // 0.
  if (n.HasExact) return n.Mantissa != 0 || n.Sticky;
  return n.Real != 0;  // NaN counts as non-zero
}

std::string IntegerText(__int128 value) {
  if (value == 0) return "0";
  std::string text;
  __int128 magnitude = Abs(value);
  while (magnitude > 0) {
    text.insert(text.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  }
  if (value < 0) text.insert(text.begin(), '-');
  return text;
}

// "5" at scale 3 is padded to "0005" and becomes "0.005"; 1500 at scale 2 becomes "15.00", then
// "15", once trailing zeros and the point are trimmed.
std::string ScaledText(__int128 mantissa, int scale) {
  std::string digits = IntegerText(Abs(mantissa));
  if (scale > 0) {
    if (digits.size() <= static_cast<std::size_t>(scale)) digits.insert(0, scale - digits.size() + 1, '0');
    digits.insert(digits.size() - scale, 1, '.');
    while (digits.back() == '0') digits.pop_back();
    if (digits.back() == '.') digits.pop_back();
  }
  if (mantissa < 0) digits.insert(digits.begin(), '-');
  return digits;
}

std::string RealText(double value, int significantDigits) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";  // no "-0"
  char text[64];
  // In general format, with the exponent letter made upper-case: 1e20 prints as "1E+20".
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, significantDigits);
  std::string s(text, result.ptr);
  for (char& c : s)
    if (c == 'e') c = 'E';
  return s;
}

}  // namespace ss::com::detail
