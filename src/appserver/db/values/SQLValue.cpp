/*
 * Turns one fetched column value into an Automation variant chosen by the column's description.
 * Integers stay integers unless scaled, and scaled integers become decimals. Dates and times
 * become OLE dates, and text is decoded from the column's code page. Binary text and non-text
 * blobs become byte arrays.
 */
#include "appserver/db/values/SQLValue.h"

#include <cstring>

#include "appserver/db/values/CharacterSets.h"
#include "platform/com/OleAuto.h"
#include "platform/text/Text.h"

namespace ss::appserver {
namespace {

using namespace com;

// 30 December 1899 as days since 17 November 1858.
constexpr std::int32_t kOleEpochDays = 15018;
// Ticks are 1/10000 s, so a day holds 864,000,000 of them.
constexpr double kTicksPerDay = 86400.0 * 10000.0;

// Builds a one-dimensional, zero-based byte array of exactly bytes.size() elements; for empty
// input the array has no elements and its data is never accessed.
TVariant ByteArray(const std::string& bytes) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
  if (array == nullptr) throw EError("Error creating variant or safe array");
  TVariant result = TVariant::AdoptArray(array);
  if (!bytes.empty()) {
    void* data = nullptr;
    OleCheck(SafeArrayAccessData(array, &data));
    std::memcpy(data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(array);
  }
  return result;
}

// Example: unscaled -12345 with scale -2 gives scale byte 2, sign 0x80 and magnitude 12345, which
// reads as -123.45. The magnitude is negated in unsigned arithmetic, so the most negative 64-bit
// value still yields 2^63.
TVariant Decimal(std::int64_t unscaled, std::int32_t scale) {
  TVariant result;
  result.decVal = DECIMAL{};
  result.vt = VT_DECIMAL;  // after decVal: the two share the first bytes
  result.decVal.scale = static_cast<BYTE>(-scale);
  result.decVal.sign = unscaled < 0 ? 0x80 : 0;
  result.decVal.Hi32 = 0;
  result.decVal.Lo64 = unscaled < 0 ? static_cast<ULONGLONG>(0) - static_cast<ULONGLONG>(unscaled)
                                    : static_cast<ULONGLONG>(unscaled);
  return result;
}

// Text of a column as UTF-16.
std::u16string ColumnText(const std::string& bytes, const TSQLField& field) {
  return text::CodePageToUtf16(bytes, ColumnCodePage(field.CharSetId, field.TextCodePage));
}

}  // namespace

// Example: days 15017, one day before the epoch, with ticks 216,000,000 (06:00) gives day -1 and
// fraction 0.25, so -1.25; days 15019 gives 1.25.
DATE SqlDateTimeToOleDate(std::int32_t days, std::uint32_t ticks) {
  const double day = static_cast<double>(days - kOleEpochDays);
  const double fraction = static_cast<double>(ticks) / kTicksPerDay;
  // Before the epoch the whole part counts back while the time still runs forward.
  return day < 0 ? day - fraction : day + fraction;
}

TVariant TSQLValue::AsVariant(const TSQLField& field) const {
  if (IsNull) return TVariant::Null();
  TVariant result;
  switch (field.Type) {
    case TSQLType::SmallInt:
    case TSQLType::Integer:
    case TSQLType::BigInt:
      // A negative scale means a fixed-point column of any width, answered as VT_DECIMAL whatever
      // the integer size.
      if (field.Scale < 0) return Decimal(Integer, field.Scale);
      if (field.Type == TSQLType::SmallInt) {
        result.vt = VT_I2;
        result.iVal = static_cast<SHORT>(Integer);
      } else if (field.Type == TSQLType::Integer) {
        result.vt = VT_I4;
        result.lVal = static_cast<LONG>(Integer);
      } else {
        result.vt = VT_I8;
        result.llVal = Integer;
      }
      return result;
    case TSQLType::Float:
      result.vt = VT_R4;
      result.fltVal = static_cast<FLOAT>(Real);
      return result;
    case TSQLType::Double:
      return TVariant(Real);
    case TSQLType::Boolean:
      return TVariant(Integer != 0);
    case TSQLType::Date:
    case TSQLType::Time:
    case TSQLType::Timestamp:
      result.vt = VT_DATE;
      // A time has no date, so it sits on the OLE epoch (day 0) and yields only the fraction; a
      // date passes no ticks and yields a whole number.
      result.date = SqlDateTimeToOleDate(field.Type == TSQLType::Time ? kOleEpochDays : Days,
                                         field.Type == TSQLType::Date ? 0 : Ticks);
      return result;
    case TSQLType::Text:
      if (field.CharSetId == kCharSetOctets) return ByteArray(Bytes);
      return TVariant(std::u16string_view(ColumnText(Bytes, field)));
    case TSQLType::Blob:
      if (field.SubType == 1) return TVariant(std::u16string_view(ColumnText(Bytes, field)));
      return ByteArray(Bytes);
    case TSQLType::Array:
    case TSQLType::Null:
      break;
  }
  return TVariant::Null();
}

}  // namespace ss::appserver
