// Backup file names, the settings file serverSet.ini and the backup
// folder's housekeeping, on files in a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "appserver/TempFolder.h"
#include "backup/BackupDate.h"
#include "backup/BackupFolder.h"
#include "backup/BackupHome.h"
#include "backup/BackupSettings.h"
#include "platform/base/Errors.h"
#include "platform/text/Text.h"
#include "support/TempSysRoot.h"

namespace ss::backup {
namespace {

using appserver::testing::TTempFolder;
namespace fs = std::filesystem;

// Builds a local time from a date and an optional hour and minute; seconds and any other fields
// keep TLocalTime's defaults.
TLocalTime At(int year, int month, int day, int hour = 0, int minute = 0) {
  TLocalTime t;
  t.Year = year;
  t.Month = month;
  t.Day = day;
  t.Hour = hour;
  t.Minute = minute;
  return t;
}

// The name is the year's last two digits, then month and day, then .gbk; the time of day never
// changes it, and 2105 gives 05.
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
  // Reads the settings file as raw bytes, so tests can search for the encoded section and key.
  std::string FileText() const { return testing::TTempSysRoot::ReadFile(FFolder / kSettingsFileName); }

  testing::TTempSysRoot FRoot;  // the ANSI code page from a fresh registry: 936
  TTempFolder FFolder;
  // Declared after FFolder, so by member order the folder exists before the settings object takes
  // its path.
  TBackupSettings FSettings{FFolder.Path()};
};

// Reading with no file gives empty texts and must not create the file.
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

// The stored value is inverted: false writes auto=1, true writes auto=0, and the second write
// replaces the line instead of adding one.
TEST_F(BackupSettingsTest, AutoSwitchWritesZeroWhenTickedAndOneWhenNot) {
  FSettings.WriteAutoBackup(false);
  EXPECT_NE(FileText().find("auto=1"), std::string::npos);
  FSettings.WriteAutoBackup(true);
  EXPECT_NE(FileText().find("auto=0"), std::string::npos);
  EXPECT_EQ(FileText().find("auto=1"), std::string::npos);
}

TEST_F(BackupSettingsTest, RefusedWriteNamesTheFile) {
  // The settings folder does not exist, so the write fails and the error carries the full file
  // name.
  TBackupSettings nowhere(FFolder / "missing-folder");
  try {
    nowhere.WriteHour("1");
    FAIL() << "no error";
  } catch (const EError& error) {
    EXPECT_EQ(std::string(error.what()), "Unable to write to " + nowhere.FileName());
  }
}

TEST(BackupFileDayTest, SixDigitsOfARealDayAndGbkInAnyCase) {
  const struct {
    const char* Name;
    int Year, Month, Day;  // 0: not a backup's name
  } cases[] = {
      {"240315.gbk", 2024, 3, 15},
      {"240315.GBK", 2024, 3, 15},
      {"240315.Gbk", 2024, 3, 15},
      {"000101.gbk", 2000, 1, 1},
      {"991231.gbk", 2099, 12, 31},  // the century of the names: never 1999
      {"240229.gbk", 2024, 2, 29},
      {"230229.gbk", 0, 0, 0},  // no such day
      {"241301.gbk", 0, 0, 0},
      {"240100.gbk", 0, 0, 0},
      {"240431.gbk", 0, 0, 0},
      {"24031.gbk", 0, 0, 0},
      {"2403150.gbk", 0, 0, 0},
      {"a40315.gbk", 0, 0, 0},
      {"24-315.gbk", 0, 0, 0},
      {".240315.gbk", 0, 0, 0},
      {"240315.gbk.old", 0, 0, 0},
      {"240315.gbkx", 0, 0, 0},
      {"240315.bak", 0, 0, 0},
      {"240315gbk", 0, 0, 0},
      {"240315.gb", 0, 0, 0},
      {"", 0, 0, 0},
  };
  // A Year of 0 marks a name that must be rejected.
  for (const auto& c : cases) {
    const std::optional<TLocalTime> day = BackupFileDay(c.Name);
    if (c.Year == 0) {
      EXPECT_FALSE(day.has_value()) << c.Name;
      continue;
    }
    ASSERT_TRUE(day.has_value()) << c.Name;
    EXPECT_EQ(day->Year, c.Year) << c.Name;
    EXPECT_EQ(day->Month, c.Month) << c.Name;
    EXPECT_EQ(day->Day, c.Day) << c.Name;
  }
  // Every name the runner writes reads back as its day.
  for (const TLocalTime& t : {At(2000, 1, 1), At(2024, 2, 29), At(2099, 12, 31)}) {
    const std::optional<TLocalTime> day = BackupFileDay(BackupFileName(t));
    ASSERT_TRUE(day.has_value());
    // Neither day being earlier than the other means the name gave back the same day.
    EXPECT_FALSE(EarlierDay(*day, t) || EarlierDay(t, *day)) << BackupFileName(t);
  }
}

// ---- housekeeping -------------------------------------------------------------

// A backup folder with verbs to fill it, and a folder elsewhere for the
// targets of links.
class BackupFolderTest : public ::testing::Test {
 protected:
  // Creates or truncates the file and writes one byte.
  void File(const std::string& name) { std::ofstream(FFolder / name) << "x"; }
  // count backups of 2024, one a day from 1 January, 28 a month (240101.gbk
  // ... 240128.gbk, 240201.gbk ...).
  void Backups(int count) {
    // Backup i falls in month 1 + i/28 on day 1 + i%28: with 31 backups the last, i = 30, is
    // 240203.gbk; with 40 it is i = 39, 240212.gbk.
    for (int i = 0; i < count; ++i) File(BackupFileName(At(2024, 1 + i / 28, 1 + i % 28)));
  }
  // The operator's own files: names that sort before the backups and after
  // them, hidden ones, sub-folders (one named like a backup), links to a
  // file elsewhere (one named like a backup, and older than all of them)
  // and names that look like backups but are not.
  void OperatorFiles() {
    // 000000 and 249999 are no real days, and the .part and dot-led names do not match the
    // pattern, so none of them may count as backups.
    for (const char* name : {"!first", "0-readme.txt", "000000.gbk", "1-inventory.csv", "230101.gbk.part",
                             "249999.gbk", "a00-report.xlsx", "Zeta.TXT", ".hidden", ".200101.gbk"})
      File(name);
    fs::create_directory(FFolder / "sub");
    // A folder, a link to an outside file and a dangling link, each named like a backup of 2000
    // that would be the oldest if it were counted.
    fs::create_directory(FFolder / "200102.gbk");
    std::ofstream(FOutside / "precious.fdb") << "elsewhere";
    fs::create_symlink(FOutside / "precious.fdb", FFolder / "link-out");
    fs::create_symlink(FOutside / "precious.fdb", FFolder / "200103.gbk");
    fs::create_symlink(FOutside / "missing", FFolder / "200104.gbk");
  }
  static const std::vector<std::string>& OperatorNames() {
    static const std::vector<std::string> names{
        "!first",   "0-readme.txt", "000000.gbk", "1-inventory.csv", "230101.gbk.part", "249999.gbk",
        "a00-report.xlsx", "Zeta.TXT", ".hidden", ".200101.gbk", "sub", "200102.gbk", "link-out", "200103.gbk",
        "200104.gbk"};
    return names;
  }
  // symlink_status looks at the link itself, so a dangling link counts as present, where
  // fs::exists would follow it and answer false.
  bool Exists(const std::string& name) const { return fs::exists(fs::symlink_status(FFolder / name)); }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const TBackupFile& backup : ListBackups(FFolder.Path())) names.push_back(backup.Name);
    return names;
  }
  void ExpectOperatorFilesUntouched(const std::string& label) const {
    for (const std::string& name : OperatorNames()) EXPECT_TRUE(Exists(name)) << label << ": " << name;
    // The link target's content must stay, so a trim that followed a link would fail here.
    EXPECT_EQ(testing::TTempSysRoot::ReadFile(FOutside / "precious.fdb"), "elsewhere") << label;
  }

  TTempFolder FFolder;
  TTempFolder FOutside;
};

// Sorting goes by the day in the name and ignores the case of the extension, with 00 read as 2000
// and 99 as 2099.
TEST_F(BackupFolderTest, OnlyBackupsAreListedOldestFirst) {
  OperatorFiles();
  for (const char* name : {"240102.gbk", "240101.GBK", "991231.gbk", "000101.gbk", "231231.Gbk"}) File(name);
  EXPECT_EQ(Names(), (std::vector<std::string>{"000101.gbk", "231231.Gbk", "240101.GBK", "240102.gbk", "991231.gbk"}));
}

// After a new backup is written, more than 30 backups make exactly one go: the oldest by day that
// is not the new file.
TEST_F(BackupFolderTest, PastThirtyBackupsTheOldestOtherThanTheNewGoesAndNothingElse) {
  const struct {
    const char* Label;
    int Backups;                  // of 2024, 240101.gbk on
    std::vector<std::string> Extra;  // more backups
    const char* Keep;             // the file just written
    std::optional<std::string> Removed;
    std::size_t Kept;
  } cases[] = {
      {"thirty backups stay", 30, {}, "240202.gbk", std::nullopt, 30},
      {"thirty-one: the oldest goes", 31, {}, "240203.gbk", "240101.gbk", 30},
      {"forty: one a run", 40, {}, "240212.gbk", "240101.gbk", 39},
      {"the new file is the oldest: the next one goes", 30, {"230601.gbk"}, "230601.gbk", "240101.gbk", 30},
      {"00 is 2000, older than 99 (2099)", 29, {"991231.gbk", "000101.gbk"}, "991231.gbk", "000101.gbk", 30},
      {"upper-case names count and go", 30, {"231130.GBK"}, "240202.gbk", "231130.GBK", 30},
      {"a day written twice in two cases", 30, {"240101.GBK"}, "240202.gbk", "240101.GBK", 30},
  };
  for (const auto& c : cases) {
    // Each case starts from empty folders, since the previous case's trim changed them.
    fs::remove_all(FFolder.Path());
    fs::remove_all(FOutside.Path());
    fs::create_directory(FFolder.Path());
    fs::create_directory(FOutside.Path());
    OperatorFiles();
    Backups(c.Backups);
    for (const std::string& name : c.Extra) File(name);
    // With thirty-one backups from 240101.gbk to 240203.gbk, 240101.gbk goes and 30 stay; forty
    // still lose only one, leaving 39.
    const TTrimResult result = TrimBackupFolder(FFolder.Path(), c.Keep);
    EXPECT_EQ(result.Removed, c.Removed) << c.Label;
    EXPECT_EQ(result.Kept, c.Kept) << c.Label;
    EXPECT_EQ(Names().size(), c.Kept) << c.Label;
    EXPECT_TRUE(Exists(c.Keep)) << c.Label;
    if (c.Removed) {
      EXPECT_FALSE(Exists(*c.Removed)) << c.Label;
    }
    ExpectOperatorFilesUntouched(c.Label);
  }
}

// The two folders an operator met: other files are neither counted nor
// deleted, and the fresh backup stays.
TEST_F(BackupFolderTest, OtherFilesAreNeitherCountedNorDeleted) {
  // Forty non-backup files lie beside a single backup: one backup is far under 30, so nothing
  // goes, however many other files there are.
  const struct {
    const char* Label;
    std::vector<std::string> Files;
  } cases[] = {
      {"38 spreadsheets, a readme and an inventory", {"0-readme.txt", "1-inventory.csv"}},
      {"40 spreadsheets", {"a38-report.xlsx", "a39-report.xlsx"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(FFolder.Path());
    fs::create_directory(FFolder.Path());
    std::vector<std::string> files = c.Files;
    // Writes a00-report.xlsx to a37-report.xlsx, joined by each case's two extra files.
    for (int i = 0; i < 38; ++i) files.push_back(text::Format("a%02d-report.xlsx", i));
    for (const std::string& name : files) File(name);
    File("261218.gbk");  // the backup just written
    const TTrimResult result = TrimBackupFolder(FFolder.Path(), "261218.gbk");
    EXPECT_EQ(result.Removed, std::nullopt) << c.Label;
    EXPECT_EQ(result.Kept, 1u) << c.Label;
    EXPECT_TRUE(Exists("261218.gbk")) << c.Label;
    for (const std::string& name : files) EXPECT_TRUE(Exists(name)) << c.Label << ": " << name;
  }
}

TEST_F(BackupFolderTest, MissingFolderCannotBeListed) {
  // Both trimming and listing throw when the folder is missing.
  EXPECT_THROW(TrimBackupFolder(FFolder / "missing", "240101.gbk"), EError);
  EXPECT_THROW(ListBackups(FFolder / "missing"), EError);
}

// ---- the default folder -------------------------------------------------------

TEST(DefaultBackupFolderTest, BesideTheDatabaseOnTheDesktopInTheStateFolderForTheService) {
  // A temporary system root, so the service state folder lands under it.
  testing::TTempSysRoot root;
  // site keeps its credentials' default database, elsewhere names a local path, and server names a
  // database on another host.
  appserver::TDatabaseCredentials site;
  appserver::TDatabaseCredentials elsewhere;
  elsewhere.Database = "/srv/site/site.fdb";
  appserver::TDatabaseCredentials server;
  server.Database = "dbhost:/srv/firebird/site.fdb";
  const struct {
    TBackupHome Home;
    const appserver::TDatabaseCredentials& Credentials;
    std::string Folder;
  } cases[] = {
      {TBackupHome::BesideDatabase, site, "/opt/app/data/backup"},
      {TBackupHome::BesideDatabase, elsewhere, "/srv/site/backup"},
      {TBackupHome::BesideDatabase, server, "/opt/app/data/backup"},
      {TBackupHome::ServiceState, site, (root.Path() / "var/lib/socketserver/backup").string()},
      {TBackupHome::ServiceState, elsewhere, (root.Path() / "var/lib/socketserver/backup").string()},
  };
  // Beside the database means the database's folder plus backup when the path is local, otherwise
  // data/backup under the application folder; the service state folder ignores the database.
  for (const auto& c : cases)
    EXPECT_EQ(DefaultBackupFolder(c.Home, "/opt/app", c.Credentials), c.Folder) << c.Folder;
}

}  // namespace
}  // namespace ss::backup
