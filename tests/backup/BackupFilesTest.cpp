// Backup file names, the settings file serverSet.ini and the backup
// folder's housekeeping, on files in a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "appserver/TempFolder.h"
#include "backup/BackupDate.h"
#include "backup/BackupFolder.h"
#include "backup/BackupSettings.h"
#include "platform/base/Errors.h"
#include "support/TempSysRoot.h"

namespace ss::backup {
namespace {

using appserver::testing::TTempFolder;
namespace fs = std::filesystem;

TLocalTime At(int year, int month, int day, int hour = 0, int minute = 0) {
  TLocalTime t;
  t.Year = year;
  t.Month = month;
  t.Day = day;
  t.Hour = hour;
  t.Minute = minute;
  return t;
}

TEST(BackupFileNameTest, IsTheDayAsYymmddWithGbk) {
  const struct {
    TLocalTime When;
    const char* Name;
  } cases[] = {
      {At(2023, 12, 31, 23, 59), "231231.gbk"},
      {At(2024, 1, 1, 0, 1), "240101.gbk"},
      {At(2024, 3, 15, 12, 0), "240315.gbk"},
      {At(2000, 2, 29), "000229.gbk"},
      {At(2105, 10, 9), "051009.gbk"},
  };
  for (const auto& c : cases) EXPECT_EQ(BackupFileName(c.When), c.Name) << c.Name;
  EXPECT_EQ(BackupDayText(At(2024, 3, 15)), "240315");
  EXPECT_EQ(BackupFileNameOfDay("240315"), "240315.gbk");
}

// ---- serverSet.ini ----------------------------------------------------------

class BackupSettingsTest : public ::testing::Test {
 protected:
  std::string FileText() const { return testing::TTempSysRoot::ReadFile(FFolder / kSettingsFileName); }

  testing::TTempSysRoot FRoot;  // the ANSI code page from a fresh registry: 936
  TTempFolder FFolder;
  TBackupSettings FSettings{FFolder.Path()};
};

TEST_F(BackupSettingsTest, NoFileReadsEmpty) {
  EXPECT_EQ(FSettings.Folder(), "");
  EXPECT_EQ(FSettings.Hour(), "");
  EXPECT_EQ(FSettings.Minute(), "");
  EXPECT_FALSE(fs::exists(FFolder / kSettingsFileName));
}

TEST_F(BackupSettingsTest, ValuesGoBackAsWritten) {
  FSettings.WriteFolder("/srv/备份/");
  FSettings.WriteHour("23 ");
  FSettings.WriteMinute("5");
  EXPECT_EQ(FSettings.Folder(), "/srv/备份/");  // the trailing separator stays
  EXPECT_EQ(FSettings.Hour(), "23");           // blanks are trimmed on reading
  EXPECT_EQ(FSettings.Minute(), "5");
  // Section and key are the code-page-936 bytes of 备份 and 路径; so is the value.
  const std::string text = FileText();
  EXPECT_NE(text.find("[\xB1\xB8\xB7\xDD]"), std::string::npos) << text;
  EXPECT_NE(text.find("\xC2\xB7\xBE\xB6=/srv/\xB1\xB8\xB7\xDD/"), std::string::npos) << text;
}

TEST_F(BackupSettingsTest, AutoSwitchWritesZeroWhenTickedAndOneWhenNot) {
  FSettings.WriteAutoBackup(false);
  EXPECT_NE(FileText().find("auto=1"), std::string::npos);
  FSettings.WriteAutoBackup(true);
  EXPECT_NE(FileText().find("auto=0"), std::string::npos);
  EXPECT_EQ(FileText().find("auto=1"), std::string::npos);
}

TEST_F(BackupSettingsTest, RefusedWriteNamesTheFile) {
  TBackupSettings nowhere(FFolder / "missing-folder");
  try {
    nowhere.WriteHour("1");
    FAIL() << "no error";
  } catch (const EError& error) {
    EXPECT_EQ(std::string(error.what()), "Unable to write to " + nowhere.FileName());
  }
}

// ---- housekeeping -------------------------------------------------------------

class BackupFolderTest : public ::testing::Test {
 protected:
  void Touch(const std::string& name) { std::ofstream(FFolder / name) << "x"; }
  // count files named 240101.gbk, 240102.gbk, ...
  void Days(int count) {
    for (int i = 1; i <= count; ++i) Touch(BackupFileName(At(2024, 1 + (i - 1) / 28, 1 + (i - 1) % 28)));
  }
  std::size_t Count() const { return BackupFolderFiles(FFolder.Path()).size(); }

  TTempFolder FFolder;
};

TEST_F(BackupFolderTest, MoreThanThirtyFilesLoseTheFirstOnlyOnePerRun) {
  for (const int files : {31, 40}) {
    fs::remove_all(FFolder.Path());
    fs::create_directory(FFolder.Path());
    Days(files);
    EXPECT_EQ(TrimBackupFolder(FFolder.Path()), "240101.gbk") << files;
    EXPECT_EQ(Count(), static_cast<std::size_t>(files - 1)) << files;
    EXPECT_FALSE(fs::exists(FFolder / "240101.gbk"));
  }
}

TEST_F(BackupFolderTest, ThirtyFilesStay) {
  Days(30);
  EXPECT_EQ(TrimBackupFolder(FFolder.Path()), std::nullopt);
  EXPECT_EQ(Count(), 30u);
}

TEST_F(BackupFolderTest, HiddenFilesAndSubfoldersDoNotCount) {
  Days(30);
  Touch(".hidden");
  fs::create_directory(FFolder / "000000");
  fs::create_directory(FFolder / "sub");
  EXPECT_EQ(TrimBackupFolder(FFolder.Path()), std::nullopt);
  EXPECT_EQ(Count(), 30u);
  EXPECT_TRUE(fs::exists(FFolder / ".hidden"));
}

TEST_F(BackupFolderTest, EveryVisibleFileCountsAndNamesSortWithoutRegardToCase) {
  Days(29);
  Touch("Zeta.txt");
  Touch("alpha");
  Touch("ALPHA.old");
  EXPECT_EQ(BackupFolderFiles(FFolder.Path()).front(), "240101.gbk");
  EXPECT_EQ(BackupFolderFiles(FFolder.Path()).back(), "Zeta.txt");
  fs::remove(FFolder / "240101.gbk");
  // 240102 .. 240129 (28), alpha, ALPHA.old, Zeta.txt: 31 files.
  EXPECT_EQ(TrimBackupFolder(FFolder.Path()), "240102.gbk");
  fs::remove_all(FFolder.Path());
  fs::create_directory(FFolder.Path());
  for (const char* name : {"b", "C", "a1", "A0"}) Touch(name);
  EXPECT_EQ(BackupFolderFiles(FFolder.Path()), (std::vector<std::string>{"A0", "a1", "b", "C"}));
  EXPECT_EQ(TrimBackupFolder(FFolder.Path(), 3), "A0");
}

TEST_F(BackupFolderTest, MissingFolderCannotBeListed) {
  EXPECT_THROW(TrimBackupFolder(FFolder / "missing"), EError);
}

}  // namespace
}  // namespace ss::backup
