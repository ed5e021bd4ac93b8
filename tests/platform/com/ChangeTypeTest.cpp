/*
 * Drives VariantChangeType and TVariant::ChangeType through a table of source values, target types
 * and expected results, then checks in-place conversion, reading through by-reference variants,
 * interface conversions, array copies and text round trips. Each TCase either expects S_OK and a
 * value that SameValue compares, or a failing HRESULT. On failure the destination must keep its
 * old value, and ChangeType must throw EVariantError with that code and a message naming both
 * types. The shared gObject fake counts references, so the table test can confirm that rows
 * holding it released everything they took.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "CountedFake.h"
#include "ValueMakers.h"
#include "platform/com/Variant.h"

namespace ss::com {
namespace {

using namespace ss::com::testing;

// One row of the table: From is converted to To with Flags, and either Expected or Message applies
// depending on Result.
struct TCase {
  std::string Name;
  TVariant From;
  VARTYPE To;
  HRESULT Result;
  TVariant Expected;    // when Result is S_OK
  std::string Message;  // the conversion error's text otherwise
  // Defaults to 0; only the VARIANT_ALPHABOOL rows set it.
  USHORT Flags = 0;
};

// Builds a success row; its message stays empty because it is not read when Result is S_OK.
TCase Good(std::string name, TVariant from, VARTYPE to, TVariant expected, USHORT flags = 0) {
  return TCase{std::move(name), std::move(from), to, S_OK, std::move(expected), "", flags};
}

// Builds a failure row; Expected stays an empty variant and Flags stays 0.
TCase Bad(std::string name, TVariant from, VARTYPE to, HRESULT result, std::string message) {
  return TCase{std::move(name), std::move(from), to, result, TVariant(), std::move(message)};
}

// The type names in these messages are the ones the rows below use for each VARTYPE, for example
// Integer for VT_I4 and Smallint for VT_I2.
std::string Overflow(const char* from, const char* to) {
  return std::string("Overflow while converting variant of type (") + from + ") into type (" + to + ")";
}

std::string Mismatch(const char* from, const char* to) {
  return std::string("Could not convert variant of type (") + from + ") into type (" + to + ")";
}

// Same type and the same value (decimals compared by value, through text).
::testing::AssertionResult SameValue(const VARIANT& actual, const VARIANT& expected) {
  // The type is compared first, so a mismatch fails before any union member is read; those members
  // only mean something for the matching tag.
  if (actual.vt != expected.vt)
    return ::testing::AssertionFailure() << "type " << actual.vt << ", expected " << expected.vt;
  bool same = false;
  switch (actual.vt) {
    // Empty and null carry no value, so a matching type is enough.
    case VT_EMPTY: case VT_NULL: same = true; break;
    case VT_BSTR:
      same = std::u16string_view(actual.bstrVal, SysStringLen(actual.bstrVal)) ==
             std::u16string_view(expected.bstrVal, SysStringLen(expected.bstrVal));
      if (!same)
        return ::testing::AssertionFailure()
               << "text '" << TVariant(actual).ToUtf8() << "', expected '" << TVariant(expected).ToUtf8() << "'";
      break;
    case VT_R4: same = actual.fltVal == expected.fltVal; break;
    case VT_R8: same = actual.dblVal == expected.dblVal; break;
    case VT_DATE: same = actual.date == expected.date; break;
    case VT_DECIMAL: same = TVariant(actual).ToU16String() == TVariant(expected).ToU16String(); break;
    // The signed and unsigned types of one width share a union member, so comparing the unsigned
    // field compares the bits of either.
    case VT_I1: case VT_UI1: same = actual.bVal == expected.bVal; break;
    case VT_I2: case VT_UI2: case VT_BOOL: same = actual.uiVal == expected.uiVal; break;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_ERROR: same = actual.ulVal == expected.ulVal; break;
    // Every other type, including the 8-byte integers and currency, is compared as 64 raw bits.
    default: same = actual.ullVal == expected.ullVal; break;
  }
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "value " << TVariant(actual).ToUtf8() << ", expected "
                                       << TVariant(expected).ToUtf8();
}

// Dates are day counts with the time as the fraction of a day, so a second is 1/86400 of a day.
constexpr double kDay = 86400.0;
// Day count 45293 is the date the rows below write as 2024/1/2.
const double k20240102 = 45293.0;
// 54245 seconds is 15 h (54000) plus 4 min (240) plus 5 s, which is the 15:04:05 in the rows
// below.
const double k20240102At150405 = 45293.0 + 54245.0 / kDay;

// One dispatchable fake shared by the object rows, so the table test can check that its count is
// back at 0 after all rows.
TFakeObject gObject;

// Built fresh on each call, so every row holds its own variants.
std::vector<TCase> Cases() {
  std::vector<TCase> c;
  // Integers between themselves and to the other kinds.
  c.push_back(Good("I4 to I2", I4(5), VT_I2, I2(5)));
  c.push_back(Good("I4 to UI1", I4(255), VT_UI1, UI1(255)));
  c.push_back(Good("I4 to R8", I4(-5), VT_R8, R8(-5)));
  c.push_back(Good("I4 to text", I4(-123), VT_BSTR, Str(u"-123")));
  c.push_back(Good("I4 0 to false", I4(0), VT_BOOL, Bool(false)));
  c.push_back(Good("I4 7 to true", I4(7), VT_BOOL, Bool(true)));
  // Currency keeps four fixed decimals, so 5 is stored as 50000.
  c.push_back(Good("I4 to currency", I4(5), VT_CY, Cy(50000)));
  c.push_back(Good("I4 to date", I4(5), VT_DATE, Date(5)));
  // Dec takes a mantissa, a scale and a sign, as the rows below show: Dec(5, 0, true) is -5 and
  // Dec(123456, 3) is 123.456.
  c.push_back(Good("I4 to decimal", I4(-5), VT_DECIMAL, Dec(5, 0, true)));
  c.push_back(Good("I1 to INT", I1(-128), VT_INT, Int(-128)));
  c.push_back(Good("UINT to UI8", UInt(4000000000u), VT_UI8, UI8(4000000000u)));
  c.push_back(Good("I8 max to text", I8(INT64_MAX), VT_BSTR, Str(u"9223372036854775807")));
  c.push_back(Good("UI8 max to text", UI8(UINT64_MAX), VT_BSTR, Str(u"18446744073709551615")));
  // INT64_MAX has no exact double; the nearest one is 2^63, 9223372036854775808.
  c.push_back(Good("I8 max to R8", I8(INT64_MAX), VT_R8, R8(9223372036854775808.0)));
  // Reals to integers round half to even.
  c.push_back(Good("2.5 to 2", R8(2.5), VT_I4, I4(2)));
  c.push_back(Good("3.5 to 4", R8(3.5), VT_I4, I4(4)));
  c.push_back(Good("-2.5 to -2", R8(-2.5), VT_I4, I4(-2)));
  c.push_back(Good("-3.5 to -4", R8(-3.5), VT_I4, I4(-4)));
  // Only an exact half goes to even; 2.5000001 is past the half, so it rounds up.
  c.push_back(Good("2.5000001 to 3", R8(2.5000001), VT_I4, I4(3)));
  c.push_back(Good("0.5 to 0", R8(0.5), VT_I2, I2(0)));
  c.push_back(Good("1.5 to 2", R8(1.5), VT_UI1, UI1(2)));
  c.push_back(Good("single 1.5 to 2", R4(1.5f), VT_I2, I2(2)));
  // 2147483646.5 lies between 2147483646 and 2147483647, and its even neighbour keeps it inside
  // I4; 2147483647.5 further down goes to even 2147483648 and overflows.
  c.push_back(Good("I4 high edge", R8(2147483646.5), VT_I4, I4(2147483646)));
  c.push_back(Good("I4 low edge", R8(-2147483648.5), VT_I4, I4(INT32_MIN)));
  // 1.23456789 rounded to four decimals is 1.2346, stored as 12346.
  c.push_back(Good("R8 to currency", R8(1.23456789), VT_CY, Cy(12346)));
  c.push_back(Good("R8 to single", R8(0.5), VT_R4, R4(0.5f)));
  // Currency.
  c.push_back(Good("currency 2.5 to 2", Cy(25000), VT_I4, I4(2)));
  c.push_back(Good("currency 3.5 to 4", Cy(35000), VT_I4, I4(4)));
  c.push_back(Good("currency to text", Cy(12345), VT_BSTR, Str(u"1.2345")));
  c.push_back(Good("currency zeros dropped", Cy(15000), VT_BSTR, Str(u"1.5")));
  c.push_back(Good("currency whole", Cy(10000), VT_BSTR, Str(u"1")));
  c.push_back(Good("currency tiny negative", Cy(-1), VT_BSTR, Str(u"-0.0001")));
  c.push_back(Good("currency to R8", Cy(15000), VT_R8, R8(1.5)));
  // Decimals.
  c.push_back(Good("decimal 123.456 to 123", Dec(123456, 3), VT_I4, I4(123)));
  c.push_back(Good("decimal 123.5 to 124", Dec(1235, 1), VT_I4, I4(124)));
  c.push_back(Good("decimal 124.5 to 124", Dec(1245, 1), VT_I4, I4(124)));
  c.push_back(Good("decimal to text", Dec(15, 1, true), VT_BSTR, Str(u"-1.5")));
  c.push_back(Good("decimal to R8", Dec(5, 0), VT_R8, R8(5)));
  // 1234.56789 rounded to four decimals is 1234.5679, stored as 12345679.
  c.push_back(Good("decimal to currency", Dec(123456789, 5), VT_CY, Cy(12345679)));
  // 0.1 is not exact as a double, but keeping 15 significant digits gives exactly 1 at scale 1.
  c.push_back(Good("R8 to decimal keeps 15 digits", R8(0.1), VT_DECIMAL, Dec(1, 1)));
  // 1e-30 is below the smallest step a decimal scale can hold, so it becomes zero instead of
  // failing.
  c.push_back(Good("tiny R8 to decimal zero", R8(1e-30), VT_DECIMAL, Dec(0, 0)));
  // Text to numbers.
  c.push_back(Good("blanks around", Str(u"  42 "), VT_I4, I4(42)));
  c.push_back(Good("group separators", Str(u"1,234"), VT_I4, I4(1234)));
  c.push_back(Good("plus sign", Str(u"+7"), VT_I4, I4(7)));
  c.push_back(Good("text 2.5 to 2", Str(u"2.5"), VT_I4, I4(2)));
  c.push_back(Good("text 3.5 to 4", Str(u"3.5"), VT_I4, I4(4)));
  c.push_back(Good("exponent", Str(u"-1e3"), VT_I4, I4(-1000)));
  c.push_back(Good("fraction and exponent", Str(u"1.5E2"), VT_I4, I4(150)));
  c.push_back(Good("leading point", Str(u".5"), VT_R8, R8(0.5)));
  c.push_back(Good("trailing point", Str(u"5."), VT_I4, I4(5)));
  c.push_back(Good("text to R8", Str(u"3.14"), VT_R8, R8(3.14)));
  c.push_back(Good("underflow is zero", Str(u"1e-400"), VT_R8, R8(0)));
  // 123.45678 rounded to four decimals is 123.4568, stored as 1234568.
  c.push_back(Good("text to currency rounds", Str(u"123.45678"), VT_CY, Cy(1234568)));
  // The final 1 lies far past the digits kept, yet it still puts the value above a half, so the
  // result is 1; the exact half in the next row goes to even 2.
  c.push_back(Good("digits past the kept ones still round up", Str(u"0.5000000000000000000000000000000000000001"),
                   VT_I4, I4(1)));
  c.push_back(Good("long exact half rounds to even", Str(u"2.50000000000000000000000000000000000000000"), VT_I4,
                   I4(2)));
  c.push_back(Good("text to UI8", Str(u"12345678901234567890"), VT_UI8, UI8(12345678901234567890ull)));
  c.push_back(Good("text to I1 edge", Str(u"-128"), VT_I1, I1(-128)));
  c.push_back(Good("text to UI4 edge", Str(u"4294967295"), VT_UI4, UI4(UINT32_MAX)));
  c.push_back(Good("text to decimal", Str(u"123.456"), VT_DECIMAL, Dec(123456, 3)));
  // Text to booleans and dates.
  c.push_back(Good("True", Str(u"True"), VT_BOOL, Bool(true)));
  c.push_back(Good("false any case", Str(u"false"), VT_BOOL, Bool(false)));
  c.push_back(Good("TRUE with blanks", Str(u" TRUE "), VT_BOOL, Bool(true)));
  c.push_back(Good("text 0 is false", Str(u"0"), VT_BOOL, Bool(false)));
  c.push_back(Good("text -1 is true", Str(u"-1"), VT_BOOL, Bool(true)));
  c.push_back(Good("small number is true", Str(u"0.0001"), VT_BOOL, Bool(true)));
  c.push_back(Good("date and time", Str(u"2024/1/2 15:04:05"), VT_DATE, Date(k20240102At150405)));
  c.push_back(Good("ISO date", Str(u"2024-01-02"), VT_DATE, Date(k20240102)));
  c.push_back(Good("ISO date and time", Str(u"2024-01-02T15:04:05"), VT_DATE, Date(k20240102At150405)));
  // 9:30 is 9*3600 + 30*60 = 34200 seconds on day 0, since a time alone has no date.
  c.push_back(Good("time alone", Str(u"9:30"), VT_DATE, Date(34200.0 / kDay)));
  c.push_back(Good("12-hour time", Str(u"3:04:05 pm"), VT_DATE, Date(54245.0 / kDay)));
  // 12 AM is hour 0, so the whole value is 0.
  c.push_back(Good("midnight AM", Str(u"12:00 AM"), VT_DATE, Date(0)));
  // Booleans.
  c.push_back(Good("true to I4", Bool(true), VT_I4, I4(-1)));
  c.push_back(Good("true to I2", Bool(true), VT_I2, I2(-1)));
  c.push_back(Good("true to UI1", Bool(true), VT_UI1, UI1(255)));
  c.push_back(Good("true to UI2", Bool(true), VT_UI2, UI2(65535)));
  c.push_back(Good("true to UI4", Bool(true), VT_UI4, UI4(UINT32_MAX)));
  c.push_back(Good("false to UI4", Bool(false), VT_UI4, UI4(0)));
  c.push_back(Good("true to R8", Bool(true), VT_R8, R8(-1)));
  // -1 in currency's four fixed decimals is -10000.
  c.push_back(Good("true to currency", Bool(true), VT_CY, Cy(-10000)));
  c.push_back(Good("true to date", Bool(true), VT_DATE, Date(-1)));
  c.push_back(Good("true to text", Bool(true), VT_BSTR, Str(u"-1")));
  c.push_back(Good("false to text", Bool(false), VT_BSTR, Str(u"0")));
  // The VARIANT_ALPHABOOL flag gives the words True and False instead of -1 and 0.
  c.push_back(Good("true to word", Bool(true), VT_BSTR, Str(u"True"), VARIANT_ALPHABOOL));
  c.push_back(Good("false to word", Bool(false), VT_BSTR, Str(u"False"), VARIANT_ALPHABOOL));
  // Empty and null.
  c.push_back(Good("empty to I4", Empty(), VT_I4, I4(0)));
  c.push_back(Good("empty to text", Empty(), VT_BSTR, Str(u"")));
  c.push_back(Good("empty to false", Empty(), VT_BOOL, Bool(false)));
  c.push_back(Good("empty to null", Empty(), VT_NULL, TVariant::Null()));
  c.push_back(Good("empty to date", Empty(), VT_DATE, Date(0)));
  c.push_back(Good("null stays null", TVariant::Null(), VT_NULL, TVariant::Null()));
  c.push_back(Good("null to empty", TVariant::Null(), VT_EMPTY, Empty()));
  // Converting to VT_EMPTY succeeds here even from text.
  c.push_back(Good("anything to empty", Str(u"x"), VT_EMPTY, Empty()));
  // Dates.
  c.push_back(Good("date and time to text", Date(k20240102At150405), VT_BSTR, Str(u"2024/1/2 15:04:05")));
  c.push_back(Good("midnight shows the date", Date(k20240102), VT_BSTR, Str(u"2024/1/2")));
  // With day count 0 the date part is left out; 0.5 of a day is noon.
  c.push_back(Good("day zero shows the time", Date(0.5), VT_BSTR, Str(u"12:00:00")));
  c.push_back(Good("zero date", Date(0), VT_BSTR, Str(u"0:00:00")));
  // The whole part -1 picks the day before day 0, and the fraction's magnitude 0.25 is the time,
  // so the result is 1899/12/29 6:00:00.
  c.push_back(Good("negative date", Date(-1.25), VT_BSTR, Str(u"1899/12/29 6:00:00")));
  // 59.6 seconds rounds to 60, which carries into the minute and gives 0:01:00.
  c.push_back(Good("date rounds to nearest second", Date(k20240102 + 59.6 / kDay), VT_BSTR,
                   Str(u"2024/1/2 0:01:00")));
  // 45293.75 is a date at 18:00; as a number it rounds to 45294, and 2.5 below goes to even 2 just
  // as reals do.
  c.push_back(Good("date to I4", Date(45293.75), VT_I4, I4(45294)));
  c.push_back(Good("date 2.5 to 2", Date(2.5), VT_I4, I4(2)));
  c.push_back(Good("date to R8", Date(1.25), VT_R8, R8(1.25)));
  // Reals to text.
  c.push_back(Good("1E+20", R8(1e20), VT_BSTR, Str(u"1E+20")));
  c.push_back(Good("0.1", R8(0.1), VT_BSTR, Str(u"0.1")));
  c.push_back(Good("third", R8(1.0 / 3), VT_BSTR, Str(u"0.333333333333333")));
  c.push_back(Good("1E-05", R8(1e-5), VT_BSTR, Str(u"1E-05")));
  c.push_back(Good("0.0001", R8(1e-4), VT_BSTR, Str(u"0.0001")));
  c.push_back(Good("15 digits", R8(123456789012345.0), VT_BSTR, Str(u"123456789012345")));
  c.push_back(Good("1E+15", R8(1e15), VT_BSTR, Str(u"1E+15")));
  c.push_back(Good("rounded to 15 digits", R8(123456789012345678.0), VT_BSTR, Str(u"1.23456789012346E+17")));
  c.push_back(Good("negative zero", R8(-0.0), VT_BSTR, Str(u"0")));
  // 0.1 + 0.2 is 0.30000000000000004 as a double; rounding to 15 digits gives 0.3.
  c.push_back(Good("sum shows as written", R8(0.1 + 0.2), VT_BSTR, Str(u"0.3")));
  // 0.1f widened to double would read 0.100000001490116 at 15 digits, so a single must be written
  // with fewer digits to give 0.1.
  c.push_back(Good("single 0.1", R4(0.1f), VT_BSTR, Str(u"0.1")));
  c.push_back(Good("error stays error", Error(DISP_E_PARAMNOTFOUND), VT_ERROR, Error(DISP_E_PARAMNOTFOUND)));

  // Overflow.
  c.push_back(Bad("40000 into I2", I4(40000), VT_I2, DISP_E_OVERFLOW, Overflow("Integer", "Smallint")));
  c.push_back(Bad("-1 into UI4", I4(-1), VT_UI4, DISP_E_OVERFLOW, Overflow("Integer", "LongWord")));
  c.push_back(Bad("256 into UI1", I4(256), VT_UI1, DISP_E_OVERFLOW, Overflow("Integer", "Byte")));
  c.push_back(Bad("-129 into I1", I2(-129), VT_I1, DISP_E_OVERFLOW, Overflow("Smallint", "ShortInt")));
  c.push_back(Bad("65536 into UI2", UI4(65536), VT_UI2, DISP_E_OVERFLOW, Overflow("LongWord", "Word")));
  c.push_back(Bad("1e10 into I4", R8(1e10), VT_I4, DISP_E_OVERFLOW, Overflow("Double", "Integer")));
  // NaN has no integer value and is reported as an overflow, not a mismatch.
  c.push_back(Bad("NaN into I4", R8(std::nan("")), VT_I4, DISP_E_OVERFLOW, Overflow("Double", "Integer")));
  c.push_back(Bad("rounds past I4", R8(2147483647.5), VT_I4, DISP_E_OVERFLOW, Overflow("Double", "Integer")));
  c.push_back(Bad("UI8 max into I8", UI8(UINT64_MAX), VT_I8, DISP_E_OVERFLOW, Overflow("UInt64", "Int64")));
  // INT64_MIN in currency would need 10000 times that value, which is beyond 64 bits.
  c.push_back(Bad("I8 min into currency", I8(INT64_MIN), VT_CY, DISP_E_OVERFLOW, Overflow("Int64", "Currency")));
  c.push_back(Bad("1e300 into single", R8(1e300), VT_R4, DISP_E_OVERFLOW, Overflow("Double", "Single")));
  c.push_back(Bad("1e10 into date", R8(1e10), VT_DATE, DISP_E_OVERFLOW, Overflow("Double", "Date")));
  c.push_back(Bad("1e30 into decimal", R8(1e30), VT_DECIMAL, DISP_E_OVERFLOW, Overflow("Double", "Decimal")));
  c.push_back(Bad("text past I4", Str(u"99999999999"), VT_I4, DISP_E_OVERFLOW, Overflow("OleStr", "Integer")));
  c.push_back(Bad("text 256 into UI1", Str(u"256"), VT_UI1, DISP_E_OVERFLOW, Overflow("OleStr", "Byte")));
  c.push_back(Bad("text -1 into UI1", Str(u"-1"), VT_UI1, DISP_E_OVERFLOW, Overflow("OleStr", "Byte")));
  c.push_back(Bad("text past R8", Str(u"1e400"), VT_R8, DISP_E_OVERFLOW, Overflow("OleStr", "Double")));
  c.push_back(Bad("huge text exponent", Str(u"1e999999999999"), VT_I4, DISP_E_OVERFLOW,
                  Overflow("OleStr", "Integer")));
  // Formatting a date as text can overflow too; 3e6 days lies past year 9999.
  c.push_back(Bad("date past 9999 to text", Date(3e6), VT_BSTR, DISP_E_OVERFLOW, Overflow("Date", "OleStr")));
  // Currency INT64_MAX is about 922337203685477 whole units, far past I4.
  c.push_back(Bad("currency into I4", Cy(INT64_MAX), VT_I4, DISP_E_OVERFLOW, Overflow("Currency", "Integer")));

  // Type mismatch.
  for (const char16_t* text : {u"abc", u"", u"  ", u"12abc", u"0x10", u"1,,2", u",1", u"1e", u"--1", u".", u"1 2"})
    c.push_back(Bad("not a number: '" + TVariant(text).ToUtf8() + "'", Str(text), VT_I4, DISP_E_TYPEMISMATCH,
                    Mismatch("OleStr", "Integer")));
  c.push_back(Bad("yes is no boolean", Str(u"yes"), VT_BOOL, DISP_E_TYPEMISMATCH, Mismatch("OleStr", "Boolean")));
  c.push_back(Bad("True is no number", Str(u"True"), VT_I4, DISP_E_TYPEMISMATCH, Mismatch("OleStr", "Integer")));
  // Each text fails as a date: a day past the month's end, a two-digit year, an hour or minute out
  // of range, 13 PM, a dangling T, mixed separators, a bare number, a five-digit year, or 0099.
  for (const char16_t* text : {u"2024/2/30", u"24/1/2", u"2024/1/2 25:00", u"13:00 PM", u"2024/1/2T", u"2024/1-2",
                               u"12.5", u"2024/1/2 10:61", u"99999/1/1", u"0099/1/1"})
    c.push_back(Bad("not a date: '" + TVariant(text).ToUtf8() + "'", Str(text), VT_DATE, DISP_E_TYPEMISMATCH,
                    Mismatch("OleStr", "Date")));
  // Null converts to null and to empty above, but it is a mismatch into a number or into text.
  c.push_back(Bad("null into I4", TVariant::Null(), VT_I4, DISP_E_TYPEMISMATCH, Mismatch("Null", "Integer")));
  c.push_back(Bad("null into text", TVariant::Null(), VT_BSTR, DISP_E_TYPEMISMATCH, Mismatch("Null", "OleStr")));
  c.push_back(Bad("I4 into null", I4(1), VT_NULL, DISP_E_TYPEMISMATCH, Mismatch("Integer", "Null")));
  c.push_back(Bad("error into I4", Error(E_FAIL), VT_I4, DISP_E_TYPEMISMATCH, Mismatch("Error", "Integer")));
  c.push_back(Bad("I4 into error", I4(1), VT_ERROR, DISP_E_TYPEMISMATCH, Mismatch("Integer", "Error")));
  c.push_back(Bad("object into I4", TVariant(static_cast<IDispatch*>(&gObject)), VT_I4, DISP_E_TYPEMISMATCH,
                  Mismatch("Dispatch", "Integer")));
  c.push_back(Bad("object into text", TVariant(static_cast<IDispatch*>(&gObject)), VT_BSTR, DISP_E_TYPEMISMATCH,
                  Mismatch("Dispatch", "OleStr")));
  c.push_back(Bad("I4 into object", I4(1), VT_DISPATCH, DISP_E_TYPEMISMATCH, Mismatch("Integer", "Dispatch")));
  // The message names an array type as Array followed by its element type.
  c.push_back(Bad("array into I4", TVariant::AdoptArray(SafeArrayCreateVector(VT_I4, 0, 1)), VT_I4,
                  DISP_E_TYPEMISMATCH, Mismatch("Array Integer", "Integer")));
  c.push_back(Bad("I4 into array", I4(1), VT_ARRAY | VT_I4, DISP_E_TYPEMISMATCH, Mismatch("Integer", "Array Integer")));

  // Other failures read as the system message.
  c.push_back(Bad("into variant", I4(1), VT_VARIANT, DISP_E_BADVARTYPE, "Bad variable type."));
  c.push_back(Bad("into type 15", I4(1), 15, DISP_E_BADVARTYPE, "Bad variable type."));
  c.push_back(Bad("into a reference", I4(1), VT_I4 | VT_BYREF, DISP_E_BADVARTYPE, "Bad variable type."));
  // Scale 29 is past the largest a decimal allows, so the source itself is refused.
  c.push_back(Bad("malformed decimal", Dec(1, 29), VT_I4, E_INVALIDARG, "The parameter is incorrect."));
  return c;
}

TEST(VariantChangeType, ConversionTable) {
  for (const TCase& c : Cases()) {
    SCOPED_TRACE(c.Name);
    TVariant dest(std::int32_t{12345});  // a failure must leave it alone
    const HRESULT hr = VariantChangeType(&dest, &c.From, c.Flags, c.To);
    ASSERT_EQ(hr, c.Result) << std::hex << hr;
    if (SUCCEEDED(hr)) {
      EXPECT_TRUE(SameValue(dest, c.Expected));
      continue;
    }
    // Left alone means still VT_I4 holding 12345, not cleared to empty.
    EXPECT_EQ(dest.vt, VT_I4);
    EXPECT_EQ(dest.lVal, 12345);
    try {
      // The same failure through ChangeType must throw, carrying both the HRESULT and the two-type
      // message.
      c.From.ChangeType(c.To);
      ADD_FAILURE() << "no exception";
    } catch (const EVariantError& e) {
      EXPECT_EQ(std::string(e.what()), c.Message);
      EXPECT_EQ(e.ErrorCode(), c.Result);
    }
  }
  // Every row holding gObject has been destroyed by now, so any count above 0 means a conversion
  // kept a reference.
  EXPECT_EQ(gObject.Refs(), 0u);
}

TEST(VariantChangeType, InPlaceReplacesTheSource) {
  TVariant v(u"  17 ");
  // With the destination equal to the source, the text must be read before the string is freed,
  // and the result 17 then takes its place.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);  // the string is freed (ASan)
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 17);
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
  EXPECT_EQ(v.ToU16String(), u"17");
}

TEST(VariantChangeType, ReadsThroughReferences) {
  LONG number = 7;
  TVariant ref;
  ref.vt = VT_I4 | VT_BYREF;
  ref.plVal = &number;
  // A by-reference I4 is read through its pointer, so its text is that of number.
  EXPECT_EQ(ref.ToU16String(), u"7");
  EXPECT_EQ(ref.ChangeType(VT_I4).vt, VT_I4);

  TVariant held(u"12");
  TVariant variantRef;
  variantRef.vt = VT_VARIANT | VT_BYREF;
  variantRef.pvarVal = &held;
  EXPECT_EQ(variantRef.ToInt(), 12);
  // Converting a reference in place leaves what it pointed at alone.
  ASSERT_EQ(VariantChangeType(&variantRef, &variantRef, 0, VT_R8), S_OK);
  // The reference itself was replaced by a plain VT_R8 holding 12.0.
  EXPECT_EQ(variantRef.dblVal, 12.0);
  EXPECT_EQ(held.ToU16String(), u"12");

  SHORT small = 300;
  TVariant smallRef;
  smallRef.vt = VT_I2 | VT_BYREF;
  smallRef.piVal = &small;
  try {
    // 300 does not fit in a byte; the message names the referenced type Smallint.
    smallRef.ChangeType(VT_UI1);
    FAIL() << "no exception";
  } catch (const EVariantError& e) {
    EXPECT_STREQ(e.what(), "Overflow while converting variant of type (Smallint) into type (Byte)");
  }
}

TEST(VariantChangeType, ObjectsConvertOnlyBetweenInterfaces) {
  TFakeObject dispatchable;
  TFakeObject plain(false);
  {
    // Going from IDispatch to IUnknown takes one reference, and the temporary source is already
    // gone, which leaves count 1.
    TVariant unknown = TVariant(static_cast<IDispatch*>(&dispatchable)).ChangeType(VT_UNKNOWN);
    EXPECT_EQ(unknown.vt, VT_UNKNOWN);
    EXPECT_EQ(dispatchable.Refs(), 1u);
    TVariant back = unknown.ChangeType(VT_DISPATCH);
    EXPECT_EQ(back.vt, VT_DISPATCH);
    EXPECT_EQ(back.pdispVal, &dispatchable);
    // Going back to IDispatch adds a second reference to the same object pointer.
    EXPECT_EQ(dispatchable.Refs(), 2u);

    TVariant onlyUnknown(static_cast<IUnknown*>(&plain));
    // plain answers only IUnknown, so IDispatch is refused and its count stays at the one
    // reference its own variant holds.
    EXPECT_THROW(onlyUnknown.ChangeType(VT_DISPATCH), EVariantError);
    EXPECT_EQ(plain.Refs(), 1u);
    TVariant nothing(static_cast<IDispatch*>(nullptr));
    // A null interface converts to a null interface instead of failing.
    EXPECT_EQ(nothing.ChangeType(VT_UNKNOWN).punkVal, nullptr);
  }
  // All the variants have left scope, so both counts are back at 0.
  EXPECT_EQ(dispatchable.Refs(), 0u);
  EXPECT_EQ(plain.Refs(), 0u);
}

TEST(VariantChangeType, ArrayToItsOwnTypeIsACopy) {
  TVariant array = TVariant::AdoptArray(SafeArrayCreateVector(VT_BSTR, 0, 2));
  TVariant copy = array.ChangeType(VT_ARRAY | VT_BSTR);
  EXPECT_EQ(copy.vt, VT_ARRAY | VT_BSTR);
  // Even to the same type, the result is a new array rather than the same pointer.
  EXPECT_NE(copy.parray, array.parray);
}

TEST(VariantChangeType, ExactTextSurvivesARoundTrip) {
  // Each text is paired with the type at the same index; 922337203685477.5807 is INT64_MAX at
  // currency's four decimals.
  const char16_t* texts[] = {u"0", u"-1", u"2147483647", u"-9223372036854775808", u"0.0001", u"922337203685477.5807"};
  const VARTYPE types[] = {VT_I4, VT_I4, VT_I4, VT_I8, VT_CY, VT_CY};
  for (std::size_t i = 0; i < std::size(texts); ++i)
    EXPECT_EQ(TVariant(texts[i]).ChangeType(types[i]).ToU16String(), texts[i]);
  // A real's text reads back as a real that writes the same text.
  const double reals[] = {0.1, 1e-300, 123.456, -7.25e100, 1.0 / 7, 6.02214076e23};
  // The check compares text rather than doubles: writing, reading and writing again must give the
  // same 15-digit text.
  for (double r : reals) {
    const std::u16string text = R8(r).ToU16String();
    EXPECT_EQ(R8(TVariant(text).ToDouble()).ToU16String(), text) << r;
  }
}

}  // namespace
}  // namespace ss::com
