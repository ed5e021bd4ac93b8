// The daily backup clock with an injected clock: which ticks run the
// backup, and how the dialog's hour and minute texts are taken over.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "backup/BackupClock.h"
#include "platform/base/Errors.h"

namespace ss::backup {
namespace {

class BackupClockTest : public ::testing::Test {
 protected:
  // One tick at hh:mm:ss; returns how many backups ran so far.
  int TickAt(int hour, int minute, int second = 0) {
    FNow.Hour = hour;
    FNow.Minute = minute;
    FNow.Second = second;
    FClock.Timer1Timer();
    return FRuns;
  }

  TLocalTime FNow;
  int FRuns = 0;
  TBackupClock FClock{[this] { return FNow; }, [this] { ++FRuns; }};
};

TEST_F(BackupClockTest, RunsAtMidnightUntilTheDialogSetsATime) {
  EXPECT_EQ(FClock.BackupHour(), 0);
  EXPECT_EQ(FClock.BackupMinute(), 0);
  EXPECT_EQ(TickAt(23, 59), 0);
  EXPECT_EQ(TickAt(0, 0, 30), 1);
  EXPECT_EQ(TickAt(0, 1), 1);
}

TEST_F(BackupClockTest, RunsOnlyWhenHourAndMinuteMatch) {
  FClock.SetBackupTime("18", "10");
  const struct {
    int Hour, Minute;
    bool Runs;
  } ticks[] = {{18, 10, true}, {18, 9, false}, {18, 11, false}, {17, 10, false}, {6, 10, false}, {0, 0, false}};
  for (const auto& tick : ticks) {
    const int before = FRuns;
    EXPECT_EQ(TickAt(tick.Hour, tick.Minute) - before, tick.Runs ? 1 : 0) << tick.Hour << ":" << tick.Minute;
  }
}

TEST_F(BackupClockTest, TwoTicksInTheMatchingMinuteRunTwice) {
  FClock.SetBackupTime("2", "30");
  EXPECT_EQ(TickAt(2, 30, 3), 1);
  EXPECT_EQ(TickAt(2, 30, 58), 2);  // 55 seconds later, same minute
  EXPECT_EQ(TickAt(2, 31, 53), 2);
}

TEST_F(BackupClockTest, HourOrMinuteOutOfRangeNeverMatches) {
  for (const auto& [hour, minute] : {std::pair{"25", "0"}, std::pair{"1", "60"}, std::pair{"-1", "0"}}) {
    FClock.SetBackupTime(hour, minute);
    for (int h = 0; h < 24; ++h)
      for (int m = 0; m < 60; ++m) TickAt(h, m);
  }
  EXPECT_EQ(FRuns, 0);
}

TEST_F(BackupClockTest, DialogTextsAreConvertedHourFirst) {
  FClock.SetBackupTime(" 7", "05");
  EXPECT_EQ(FClock.BackupHour(), 7);
  EXPECT_EQ(FClock.BackupMinute(), 5);
  // A bad hour leaves both values.
  try {
    FClock.SetBackupTime("", "20");
    FAIL() << "no error";
  } catch (const EError& error) {
    EXPECT_STREQ(error.what(), "'' is not a valid integer value");
  }
  EXPECT_EQ(FClock.BackupHour(), 7);
  EXPECT_EQ(FClock.BackupMinute(), 5);
  // A bad minute leaves the minute; the hour is taken.
  try {
    FClock.SetBackupTime("9", "1o");
    FAIL() << "no error";
  } catch (const EError& error) {
    EXPECT_STREQ(error.what(), "'1o' is not a valid integer value");
  }
  EXPECT_EQ(FClock.BackupHour(), 9);
  EXPECT_EQ(FClock.BackupMinute(), 5);
}

// The time stored in serverSet.ini is in force from the start; what is not
// stored leaves the clock's value, a stored text that is no integer raises
// after the hour was taken.
TEST_F(BackupClockTest, TakesTheStoredTime) {
  const struct {
    const char* Hour;
    const char* Minute;
    int ExpectHour, ExpectMinute;
    const char* Error;
  } cases[] = {
      {"18", "10", 18, 10, nullptr},
      {"", "", 0, 0, nullptr},
      {"7", "", 7, 0, nullptr},
      {"6", "5o", 6, 0, "'5o' is not a valid integer value"},
  };
  for (const auto& stored : cases) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("clock-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const TBackupSettings settings(folder.string());
    if (*stored.Hour != 0) settings.WriteHour(stored.Hour);
    if (*stored.Minute != 0) settings.WriteMinute(stored.Minute);
    TBackupClock clock{[this] { return FNow; }, [this] { ++FRuns; }};
    try {
      clock.UseStoredTime(settings);
      EXPECT_EQ(stored.Error, nullptr) << stored.Hour << ":" << stored.Minute;
    } catch (const EError& error) {
      EXPECT_STREQ(error.what(), stored.Error);
    }
    EXPECT_EQ(clock.BackupHour(), stored.ExpectHour) << stored.Hour;
    EXPECT_EQ(clock.BackupMinute(), stored.ExpectMinute) << stored.Minute;
    std::filesystem::remove_all(folder);
  }
}

}  // namespace
}  // namespace ss::backup
