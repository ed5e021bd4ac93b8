// OLE dates: calendar fields and the text form.
#include "platform/com/OleDate.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace ss::com {
namespace {

using std::chrono::sys_days;
using std::chrono::year_month_day;

// The time of day becomes the fraction of a DATE by dividing by this count: 06:00 is
// 21,600,000,000 microseconds, so the fraction is 0.25.
constexpr long long kMicrosecondsPerDay = 86'400'000'000LL;
constexpr long long kSecondsPerDay = 86'400;
// EncodeOleDate checks the year against both bounds, while DecodeOleDate checks only the upper
// one, after rounding.
constexpr int kMinYear = 100;
constexpr int kMaxYear = 9999;

// Day zero of the scale: EncodeOleDate counts days from here, and DecodeOleDate adds whole days to
// it.
sys_days OleEpoch() { return sys_days{std::chrono::year{1899} / 12 / 30}; }

// ---- text reading ---------------------------------------------------------
class TDateReader {
 public:
  // The reader keeps only a view, so the text must outlive it.
  explicit TDateReader(std::u16string_view text) : FText(text) {}

  bool AtEnd() const { return FPos >= FText.size(); }
  // Returning u'\0' at the end lets every comparison simply fail there, without its own bounds
  // check.
  char16_t Peek() const { return AtEnd() ? u'\0' : FText[FPos]; }
  void Skip() { ++FPos; }
  // Returns whether anything was skipped; OleDateFromText relies on that to require a blank
  // between a date and a following time.
  bool SkipBlanks() {
    const std::size_t start = FPos;
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t')) ++FPos;
    return FPos != start;
  }
  bool Accept(char16_t c) {
    if (Peek() != c) return false;
    ++FPos;
    return true;
  }
  // Reads 1 to maxDigits decimal digits; digits counts them.
  bool Number(int maxDigits, int& value, int& digits) {
    value = 0;
    digits = 0;
    while (!AtEnd() && Peek() >= '0' && Peek() <= '9') {
      // A digit past maxDigits fails the whole read instead of stopping, so "12345" with a limit
      // of 4 is rejected rather than split.
      if (digits == maxDigits) return false;
      value = value * 10 + (Peek() - '0');
      ++digits;
      ++FPos;
    }
    return digits > 0;
  }
  bool Number(int maxDigits, int& value) {
    int digits = 0;
    return Number(maxDigits, value, digits);
  }
  // AM or PM in either case: +1 for PM, -1 for AM, 0 when neither.
  int Meridiem() {
    // Needs two characters left with an M second; only then does the first one decide. "A" or "AX"
    // returns 0 and consumes nothing, and the caller later finds that text left over.
    if (FText.size() - FPos < 2 || (FText[FPos + 1] != 'M' && FText[FPos + 1] != 'm')) return 0;
    const char16_t c = FText[FPos];
    const int result = (c == 'A' || c == 'a') ? -1 : (c == 'P' || c == 'p') ? 1 : 0;
    if (result != 0) FPos += 2;
    return result;
  }

 private:
  std::u16string_view FText;
  std::size_t FPos = 0;
};

// Reads H:MM, then optional :SS and .fraction, then an optional AM/PM; absent fields keep their
// TOleDateParts defaults, and ranges are checked later by EncodeOleDate.
bool ReadTime(TDateReader& r, TOleDateParts& parts) {
  if (!r.Number(2, parts.Hour) || !r.Accept(':') || !r.Number(2, parts.Minute)) return false;
  if (r.Accept(':')) {
    if (!r.Number(2, parts.Second)) return false;
    if (r.Accept('.')) {
      int fraction = 0;
      int digits = 0;
      if (!r.Number(6, fraction, digits)) return false;
      while (digits++ < 6) fraction *= 10;
      parts.Microsecond = fraction;
    }
  }
  r.SkipBlanks();
  if (const int meridiem = r.Meridiem()) {
    // With AM/PM the hour must be 1 to 12; 12 AM gives 0, 12 PM gives 12, 3 PM gives 15.
    if (parts.Hour < 1 || parts.Hour > 12) return false;
    parts.Hour = parts.Hour % 12 + (meridiem > 0 ? 12 : 0);
  }
  return true;
}

}  // namespace

// Each bound is widened by one day so that any time on the last day passes, and, since negative
// dates keep a positive fraction, -657434.5 (0100-01-01 12:00) passes too; NaN fails both tests.
bool IsValidOleDate(DATE date) { return date > kMinOleDate - 1.0 && date < kMaxOleDate + 1.0; }

bool EncodeOleDate(const TOleDateParts& p, DATE& date) {
  if (p.Year < kMinYear || p.Year > kMaxYear || p.Month < 1 || p.Month > 12 || p.Day < 1 || p.Hour < 0 ||
      p.Hour > 23 || p.Minute < 0 || p.Minute > 59 || p.Second < 0 || p.Second > 59 || p.Microsecond < 0 ||
      p.Microsecond > 999'999)
    return false;
  // ok() rejects days past the month's length, such as February 30, or February 29 in a year that
  // is not a leap year.
  const year_month_day ymd{std::chrono::year{p.Year}, std::chrono::month{static_cast<unsigned>(p.Month)},
                           std::chrono::day{static_cast<unsigned>(p.Day)}};
  if (!ymd.ok()) return false;
  const double days = static_cast<double>((sys_days{ymd} - OleEpoch()).count());
  const long long micro =
      ((static_cast<long long>(p.Hour) * 60 + p.Minute) * 60 + p.Second) * 1'000'000LL + p.Microsecond;
  const double fraction = static_cast<double>(micro) / static_cast<double>(kMicrosecondsPerDay);
  // A negative day count subtracts the fraction, so its size still reads as the time of day: day
  // -1 at 06:00 becomes -1.25.
  date = days < 0 ? days - fraction : days + fraction;
  return true;
}

bool DecodeOleDate(DATE date, TOleDateParts& parts, bool roundToSeconds) {
  if (!IsValidOleDate(date)) return false;
  // trunc goes toward zero, so -1.25 gives whole -1 and fraction 0.25, the reverse of the encoding
  // above.
  const double whole = std::trunc(date);
  const double fraction = std::fabs(date - whole);
  long long days = static_cast<long long>(whole);
  // With roundToSeconds, the time is rounded to whole seconds before it is split, so a fraction
  // within half a second of a full day becomes 86400 seconds and is carried below.
  long long micro = roundToSeconds ? std::llround(fraction * kSecondsPerDay) * 1'000'000LL
                                   : std::llround(fraction * static_cast<double>(kMicrosecondsPerDay));
  // The carry moves to the next calendar day for either sign: -1.9999999 becomes day 0 at 00:00.
  if (micro >= kMicrosecondsPerDay) {  // rounded up into the next calendar day
    micro -= kMicrosecondsPerDay;
    ++days;
  }
  const year_month_day ymd{OleEpoch() + std::chrono::days{days}};
  // Only the top is checked, because the carry can push 9999-12-31 late in the evening into year
  // 10000.
  if (static_cast<int>(ymd.year()) > kMaxYear) return false;
  parts.Year = static_cast<int>(ymd.year());
  parts.Month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  parts.Day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  parts.Microsecond = static_cast<int>(micro % 1'000'000);
  // micro is below one day here, so Hour ends up between 0 and 23.
  long long seconds = micro / 1'000'000;
  parts.Second = static_cast<int>(seconds % 60);
  parts.Minute = static_cast<int>(seconds / 60 % 60);
  parts.Hour = static_cast<int>(seconds / 3600);
  return true;
}

bool OleDateToText(DATE date, std::string& text) {
  TOleDateParts p;
  if (!DecodeOleDate(date, p, true)) return false;
  // Day zero prints the time alone, so 0.375 gives "9:00:00", and a date of exactly 0 gives
  // "0:00:00" because this test comes before the midnight one.
  const bool dayZero = p.Year == 1899 && p.Month == 12 && p.Day == 30;
  const bool midnight = p.Hour == 0 && p.Minute == 0 && p.Second == 0;
  char buffer[48];
  if (dayZero)
    std::snprintf(buffer, sizeof buffer, "%d:%02d:%02d", p.Hour, p.Minute, p.Second);
  else if (midnight)
    std::snprintf(buffer, sizeof buffer, "%d/%d/%d", p.Year, p.Month, p.Day);
  else
    std::snprintf(buffer, sizeof buffer, "%d/%d/%d %d:%02d:%02d", p.Year, p.Month, p.Day, p.Hour, p.Minute,
                  p.Second);
  text = buffer;
  return true;
}

HRESULT OleDateFromText(std::u16string_view text, DATE& date) {
  TDateReader r(text);
  TOleDateParts parts;
  r.SkipBlanks();
  int first = 0;
  int firstDigits = 0;
  // At most four digits: a time begins with a 1- or 2-digit hour, and a date with a 3- or 4-digit
  // year.
  if (!r.Number(4, first, firstDigits)) return DISP_E_TYPEMISMATCH;
  const char16_t separator = r.Peek();
  // A colon after the first number means the text is a time alone; the reader restarts because
  // ReadTime reads the hour itself.
  if (separator == ':') {
    // A time alone: start again at its hour.
    r = TDateReader(text);
    r.SkipBlanks();
    if (!ReadTime(r, parts)) return DISP_E_TYPEMISMATCH;
  } else {
    // A 3- or 4-digit year is required, so "1/2/2024" is rejected; Accept(separator) below makes
    // the month-day separator match the first one.
    if ((separator != '/' && separator != '-' && separator != '.') || firstDigits < 3) return DISP_E_TYPEMISMATCH;
    parts.Year = first;
    r.Skip();
    if (!r.Number(2, parts.Month) || !r.Accept(separator) || !r.Number(2, parts.Day)) return DISP_E_TYPEMISMATCH;
    // "T" must follow the day with no blank; any other time needs at least one blank before it,
    // and trailing blanks alone leave the date by itself.
    if (r.Accept('T')) {
      if (!ReadTime(r, parts)) return DISP_E_TYPEMISMATCH;
    } else if (r.SkipBlanks() && !r.AtEnd()) {
      if (!ReadTime(r, parts)) return DISP_E_TYPEMISMATCH;
    }
  }
  r.SkipBlanks();
  if (!r.AtEnd()) return DISP_E_TYPEMISMATCH;
  // The calendar is checked only here, so "2024/2/30" reads but gives DISP_E_TYPEMISMATCH; a time
  // alone keeps the default day zero.
  return EncodeOleDate(parts, date) ? S_OK : DISP_E_TYPEMISMATCH;
}

}  // namespace ss::com
