#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "platform/com/OleDate.h"
#include "platform/com/Variant.h"

namespace ss::com {
namespace {

bool SameParts(const TOleDateParts& a, const TOleDateParts& b) {
  return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day && a.Hour == b.Hour && a.Minute == b.Minute &&
         a.Second == b.Second && a.Microsecond == b.Microsecond;
}

TEST(OleDate, CalendarFieldsAndBack) {
  const struct {
    TOleDateParts Parts;
    DATE Date;
  } cases[] = {
      {{1899, 12, 30}, 0.0},
      {{1900, 1, 1}, 2.0},
      {{1970, 1, 1}, 25569.0},
      {{2024, 1, 2}, 45293.0},
      {{2024, 1, 2, 12}, 45293.5},
      {{2024, 2, 29, 18}, 45351.75},
      {{100, 1, 1}, kMinOleDate},
      {{9999, 12, 31}, kMaxOleDate},
      {{1899, 12, 29, 6}, -1.25},  // negative days keep a positive time
      {{1800, 1, 1, 18}, -36522.75},
  };
  for (const auto& c : cases) {
    DATE date = 0;
    ASSERT_TRUE(EncodeOleDate(c.Parts, date)) << c.Date;
    EXPECT_EQ(date, c.Date);
    TOleDateParts parts;
    ASSERT_TRUE(DecodeOleDate(c.Date, parts)) << c.Date;
    EXPECT_TRUE(SameParts(parts, c.Parts)) << c.Date;
  }
  TOleDateParts parts;
  ASSERT_TRUE(DecodeOleDate(-0.25, parts));  // day zero either side of 0
  EXPECT_TRUE(SameParts(parts, {1899, 12, 30, 6}));
}

TEST(OleDate, FieldsOutOfRangeAreRefused) {
  const TOleDateParts bad[] = {
      {99, 12, 31},  {10000, 1, 1},  {2024, 0, 1},         {2024, 13, 1},           {2024, 1, 0},
      {2024, 1, 32}, {2023, 2, 29},  {2024, 1, 1, 24},     {2024, 1, 1, 0, 60},     {2024, 1, 1, 0, 0, 60},
      {2024, 1, 1, 0, 0, 0, -1},     {2024, 1, 1, 0, 0, 0, 1000000},               {2024, 4, 31},
  };
  for (const auto& p : bad) {
    DATE date = 123;
    EXPECT_FALSE(EncodeOleDate(p, date)) << p.Year << "-" << p.Month << "-" << p.Day;
    EXPECT_EQ(date, 123);
  }
  const DATE outside[] = {kMinOleDate - 1.0, kMaxOleDate + 1.0, 1e300, std::nan(""),
                          std::numeric_limits<double>::infinity()};
  for (DATE d : outside) {
    TOleDateParts parts;
    EXPECT_FALSE(DecodeOleDate(d, parts)) << d;
    EXPECT_FALSE(IsValidOleDate(d)) << d;
  }
}

TEST(OleDate, TimeRoundsIntoTheNextDay) {
  TOleDateParts parts;
  ASSERT_TRUE(DecodeOleDate(45293.0 + 86399.9999999 / 86400.0, parts));
  EXPECT_TRUE(SameParts(parts, {2024, 1, 3}));
  ASSERT_TRUE(DecodeOleDate(45293.0 + 86399.6 / 86400.0, parts, true));
  EXPECT_TRUE(SameParts(parts, {2024, 1, 3}));
  ASSERT_TRUE(DecodeOleDate(45293.0 + 86399.6 / 86400.0, parts));
  EXPECT_EQ(parts.Second, 59);
  EXPECT_NEAR(parts.Microsecond, 600000, 2);
}

TEST(OleDate, TextRoundTripsToTheSecond) {
  // Steps through four centuries with an awkward stride of days and seconds.
  for (double d = -20000.0; d < 130000.0; d += 997.123457) {
    std::string text;
    ASSERT_TRUE(OleDateToText(d, text)) << d;
    DATE back = 0;
    ASSERT_EQ(OleDateFromText(std::u16string(text.begin(), text.end()), back), S_OK) << text;
    EXPECT_NEAR(back, d, 0.6 / 86400.0) << text;
    std::string again;
    ASSERT_TRUE(OleDateToText(back, again));
    EXPECT_EQ(again, text);
  }
}

// Runs a test under a time zone given as a POSIX TZ rule (no zone files
// needed) and restores the previous one.
class LocalTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    FHadZone = old != nullptr;
    if (FHadZone) FOldZone = old;
  }
  void TearDown() override {
    if (FHadZone)
      setenv("TZ", FOldZone.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  static void UseZone(const char* rule) {
    setenv("TZ", rule, 1);
    tzset();
  }

 private:
  bool FHadZone = false;
  std::string FOldZone;
};

TEST_F(LocalTimeTest, SystemTimeIsReadInLocalTime) {
  UseZone("UTC0");
  EXPECT_EQ(SystemTimeToOleDate(0), 25569.0);
  EXPECT_EQ(SystemTimeToOleDate(86400 + 43200), 25570.5);
  EXPECT_EQ(SystemTimeToOleDate(-86400 * 25569LL), 0.0);
  UseZone("CST-8");
  EXPECT_EQ(SystemTimeToOleDate(0), 25569.0 + 8.0 / 24.0);
  EXPECT_EQ(SystemTimeToOleDate(0, 1500000), SystemTimeToOleDate(1, 500000));
  EXPECT_EQ(SystemTimeToOleDate(1, -500000), SystemTimeToOleDate(0, 500000));
}

TEST_F(LocalTimeTest, RoundTripThroughTheSystemClock) {
  const char* zones[] = {"UTC0", "CST-8", "EST5EDT,M3.2.0,M11.1.0", "NZST-12NZDT,M9.5.0,M4.1.0/3"};
  const std::int64_t instants[] = {
      0,          1704178800,  // 2024-01-02 07:00 UTC
      1710053999, 1710054000,  // either side of a spring change (EST5EDT)
      1730617200,              // 2024-11-03 07:00 UTC: 02:00 EST after the autumn change
      1719835200, -2208988800,
      253402128000,  // 9999-12-30 00:00 UTC, near the last valid date in every zone
  };
  for (const char* zone : zones) {
    UseZone(zone);
    for (std::int64_t t : instants) {
      const std::int32_t micro = 123456;
      const DATE date = SystemTimeToOleDate(t, micro);
      std::int64_t seconds = 0;
      std::int32_t backMicro = 0;
      ASSERT_TRUE(OleDateToSystemTime(date, seconds, backMicro)) << zone << " " << t;
      // A double holds about 1 microsecond of a present-day date, about 100
      // of a date near the year 9999.
      const std::int64_t delta = (seconds - t) * 1000000 + (backMicro - micro);
      EXPECT_LE(std::llabs(delta), std::fabs(date) < 65536 ? 2 : 100) << zone << " " << t;
    }
  }
}

TEST_F(LocalTimeTest, InstantsOutsideTheValidDatesGiveZero) {
  UseZone("CST-8");
  EXPECT_EQ(SystemTimeToOleDate(253402300799), 0.0);  // already year 10000 in this zone
  EXPECT_EQ(SystemTimeToOleDate(-62200000000), 0.0);  // before the year 100
}

TEST_F(LocalTimeTest, WallTimeInASpringGapStillConverts) {
  UseZone("EST5EDT,M3.2.0,M11.1.0");
  DATE gap = 0;
  ASSERT_TRUE(EncodeOleDate({2024, 3, 10, 2, 30}, gap));  // 02:30 does not exist that night
  std::int64_t seconds = 0;
  std::int32_t micro = 0;
  ASSERT_TRUE(OleDateToSystemTime(gap, seconds, micro));
  EXPECT_LE(std::llabs(seconds - 1710055800), 3600);  // within the hour of 07:30 UTC
  EXPECT_FALSE(OleDateToSystemTime(kMaxOleDate + 2, seconds, micro));
}

TEST_F(LocalTimeTest, NowFollowsTheClock) {
  UseZone("CST-8");
  const DATE before = SystemTimeToOleDate(std::time(nullptr));
  const DATE now = NowAsOleDate();
  // time() reads a coarse clock that may trail the precise one by a tick,
  // so the bound after allows a second more.
  const DATE after = SystemTimeToOleDate(std::time(nullptr) + 2);
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace ss::com
