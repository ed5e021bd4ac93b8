// OLE dates broken into calendar fields and back, and their text form.
//
// An OLE date counts days since 30 December 1899; its fraction is the time of
// day. Negative dates keep a positive time fraction: -1.25 is 29 December
// 1899, 06:00. Valid dates run from 1 January 100 to 31 December 9999.
// The local-time conversions live in Variant.h. Any thread may call these.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/ComTypes.h"

namespace ss::com {

struct TOleDateParts {
  int Year = 1899;  // 100 to 9999
  int Month = 12;   // 1 to 12
  int Day = 30;     // 1 to the month's length
  int Hour = 0;     // 0 to 23
  int Minute = 0;
  int Second = 0;
  int Microsecond = 0;  // 0 to 999999
};

// The first and last valid OLE date (whole days).
inline constexpr DATE kMinOleDate = -657434.0;  // 0100-01-01
inline constexpr DATE kMaxOleDate = 2958465.0;  // 9999-12-31
// date lies in the valid range (time of day included).
bool IsValidOleDate(DATE date);

// False when a field is out of its range.
bool EncodeOleDate(const TOleDateParts& parts, DATE& date);
// False for a date out of range (or not a number). The time is rounded to the
// microsecond, or to the second when roundToSeconds is set.
bool DecodeOleDate(DATE date, TOleDateParts& parts, bool roundToSeconds = false);

// The text form the value conversions use: "yyyy/M/d H:mm:ss", the date
// alone when the time is midnight, the time alone on day zero
// ("2024/1/2 15:04:05", "2024/1/2", "9:30:00"), rounded to the second.
// False for a date out of range.
bool OleDateToText(DATE date, std::string& text);
// Reads that form and "yyyy-mm-dd", "yyyy.mm.dd", an ISO "T" between date and
// time, seconds and a fraction optional, a 12-hour time with AM/PM, blanks
// around. DISP_E_TYPEMISMATCH when the text is no valid date or time.
HRESULT OleDateFromText(std::u16string_view text, DATE& date);

}  // namespace ss::com
