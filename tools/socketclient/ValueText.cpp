/*
 * Turns data packet values into the text socketclient prints. ValueText picks a formatter by the
 * field's type: plain decimal for integers, ScaledText for NUMERIC and shortest round-trip text
 * for reals. Dates and times go through DateText and TimeText, and binary fields through hex. The
 * writers use IsNumeric and IsBinary to decide alignment and quoting.
 */
#include "ValueText.h"

#include <charconv>
#include <cstdio>

namespace ss::socketclient {

using appserver::packet::TFieldType;
using appserver::packet::TPacketField;
using appserver::packet::TPacketValue;

namespace {

// 17 November 1858 counted from 1 January 1970.
constexpr std::int64_t kEpochOffset = -40587;

std::string RealText(double value, bool single) {
  char buffer[64];
  // to_chars without a precision gives the shortest text that reads back to the same value. FLOAT
  // goes through float, so 0.1f prints "0.1" rather than the double's longer digits. Infinity and
  // NaN come out as "inf" and "nan".
  const auto result = single ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(value))
                             : std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string HexText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Example: the bytes 0x0a 0xff give "\x0aff", and an empty value gives "\x" alone.
  std::string text = "\\x";
  text.reserve(2 + 2 * bytes.size());
  for (unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

}  // namespace

std::string DateText(std::int32_t days) {
  // Days to a civil date (proleptic Gregorian calendar).
  std::int64_t z = static_cast<std::int64_t>(days) + kEpochOffset + 719468;
  // z is first shifted to count from 1 January 1970 and then split into 400-year eras. Trace for
  // days = 40587: z = 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, which gives day 1, month
  // 1 and year 1970, so the result is "1970-01-01". days = 0 gives "1858-11-17". Subtracting
  // 146096 before dividing rounds the era down for negative z, since division truncates toward
  // zero.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  // Months are counted from March, so mp 10 and 11 are January and February, and those months add
  // one to the year.
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lld", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day));
  return buffer;
}

std::string TimeText(std::uint32_t ticks) {
  // Example: 452961234 ticks give seconds 45296 and fraction 1234, which prints as
  // "12:34:56.1234". The hours are not reduced modulo 24.
  const std::uint32_t fraction = ticks % 10000;
  const std::uint32_t seconds = ticks / 10000;
  char buffer[32];
  if (fraction == 0) {
    std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u", seconds / 3600, seconds / 60 % 60, seconds % 60);
  } else {
    std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u.%04u", seconds / 3600, seconds / 60 % 60, seconds % 60,
                  fraction);
  }
  return buffer;
}

std::string ScaledText(std::int64_t unscaled, int scale) {
  const bool negative = unscaled < 0;
  // The magnitude as unsigned, so that the smallest value has one too.
  const std::uint64_t magnitude =
      negative ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(unscaled) : static_cast<std::uint64_t>(unscaled);
  // For the smallest int64 the magnitude is 9223372036854775808.
  std::string digits = std::to_string(magnitude);
  // Example: unscaled -5 and scale -3 give digits "5", padded to "0005"; the point goes before the
  // last three digits, which gives "-0.005". A scale of 0 or above leaves the digits as they are.
  if (scale < 0) {
    const std::size_t places = static_cast<std::size_t>(-scale);
    if (digits.size() <= places) digits.insert(0, places + 1 - digits.size(), '0');
    digits.insert(digits.size() - places, ".");
  }
  return negative ? "-" + digits : digits;
}

bool IsNumeric(const TPacketField& field) noexcept {
  switch (field.Type) {
    case TFieldType::SmallInt:
    case TFieldType::Integer:
    case TFieldType::BigInt:
    case TFieldType::Numeric:
    case TFieldType::Float:
    case TFieldType::Double: return true;
    default: return false;
  }
}

bool IsBinary(const TPacketField& field) noexcept {
  // Blob is always binary, Char and VarChar only when the field's Binary() returns true, and
  // TextBlob never.
  return field.Type == TFieldType::Blob ||
         (field.Binary() && (field.Type == TFieldType::Char || field.Type == TFieldType::VarChar));
}

std::string ValueText(const TPacketField& field, const TPacketValue& value) {
  // A null value gives "" before the type is looked at; the final return covers any type the
  // switch does not list.
  if (value.IsNull) return "";
  switch (field.Type) {
    case TFieldType::Null: return "";
    case TFieldType::SmallInt:
    case TFieldType::Integer:
    case TFieldType::BigInt: return std::to_string(value.Integer);
    case TFieldType::Numeric: return ScaledText(value.Integer, field.Scale);
    case TFieldType::Float: return RealText(value.Real, true);
    case TFieldType::Double: return RealText(value.Real, false);
    case TFieldType::Date: return DateText(value.Days);
    case TFieldType::Time: return TimeText(value.Ticks);
    case TFieldType::Timestamp: return DateText(value.Days) + " " + TimeText(value.Ticks);
    case TFieldType::Boolean: return value.Integer != 0 ? "true" : "false";
    case TFieldType::Char:
    case TFieldType::VarChar:
    case TFieldType::TextBlob:
    case TFieldType::Blob: return IsBinary(field) ? HexText(value.Bytes) : std::string(value.Bytes);
  }
  return "";
}

}  // namespace ss::socketclient
