// The console's backup hooks: Timer1 runs the daily backup on Qt's offscreen
// platform (as a headless desktop or a service does), its success note and
// its failure go where the program sends them, and "数据备份设置" is on.
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <filesystem>

#include "ConsoleDriver.h"
#include "ConsoleFixture.h"
#include "appserver/db/SiteDatabase.h"
#include "backup/BackupSettings.h"
#include "backup/forms/Tw_bf.h"
#include "console/ConsoleBackup.h"

namespace ss::console::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ConsoleBackupTest : public ConsoleFixture {
 protected:
  void SetUp() override {
    ConsoleFixture::SetUp();
    FProgram = FRoot.Path() / "program";
    FBackups = FRoot.Path() / "backups";
    fs::create_directories(FProgram);
    fs::create_directories(FBackups);
    backup::TBackupSettings(FProgram.string()).WriteFolder(FBackups.string());
  }

  // The console with the hooks, its backup clock at 3:07 on 15 March 2024
  // (the daily time set to match unless told) and Timer1 ticking fast.
  TfrmMain& MakeBackupForm(bool matchTime = true, std::chrono::milliseconds interval = 50ms) {
    TConsoleBackupSettings settings;
    settings.ProgramFolder = FProgram.string();
    settings.Notice = &FNotice;
    settings.LogNote = [this](const std::string& note) { FNotes.push_back(note); };
    const backup::TClock clock = [] { return backup::TLocalTime{2024, 3, 15, 3, 7, 0}; };
    settings.Clock = clock;
    settings.RunnerSettings = [this, clock] {
      backup::TBackupRunnerSettings runner;
      runner.ProgramFolder = FProgram.string();
      runner.Clock = clock;
      runner.CloseDelay = 1ms;
      return runner;
    };
    FBackup = std::make_unique<TConsoleBackup>(std::move(settings));
    if (matchTime) FBackup->Clock().SetBackupTime("3", "7");
    TConsoleOptions options;
    options.BackupInterval = interval;
    FBackup->Attach(options, [] { return nullptr; });
    return MakeForm(std::move(options));
  }

  fs::path FProgram;
  fs::path FBackups;
  std::unique_ptr<TConsoleBackup> FBackup;
  std::vector<std::string> FNotes;
};

TEST_F(ConsoleBackupTest, Timer1RunsTheDailyBackupWithoutADisplayAndLeavesItsNote) {
  ASSERT_TRUE(appserver::CreateSiteDatabaseIfMissing(appserver::SiteDatabasePath(FProgram.string())));
  TfrmMain& form = MakeBackupForm();
  EXPECT_TRUE(TConsoleDriver(form).Enabled("N6"));
  ASSERT_TRUE(WaitFor([&] { return !FNotes.empty() || !FNotice.Errors.empty(); }, 60s));
  FForm.reset();  // no more ticks
  EXPECT_TRUE(FNotice.Errors.empty()) << FNotice.Errors.front();
  const fs::path file = FBackups / "240315.gbk";
  ASSERT_FALSE(FNotes.empty());
  EXPECT_TRUE(fs::exists(file));
  EXPECT_GT(fs::file_size(file), 0u);
  // The file, its size and what the housekeeping did.
  EXPECT_EQ(FNotes.front(), "数据备份完成: " + file.string() + ", " + std::to_string(fs::file_size(file)) +
                                " bytes; nothing removed, 1 backup kept");
}

// The time stored in serverSet.ini runs the daily backup without the dialog
// ever having been opened (a service never opens it).
TEST_F(ConsoleBackupTest, TheStoredTimeRunsTheDailyBackupFromTheStart) {
  ASSERT_TRUE(appserver::CreateSiteDatabaseIfMissing(appserver::SiteDatabasePath(FProgram.string())));
  const backup::TBackupSettings stored(FProgram.string());
  stored.WriteHour("3");
  stored.WriteMinute("7");
  MakeBackupForm(false);
  EXPECT_EQ(FBackup->Clock().BackupHour(), 3);
  EXPECT_EQ(FBackup->Clock().BackupMinute(), 7);
  ASSERT_TRUE(WaitFor([&] { return !FNotes.empty() || !FNotice.Errors.empty(); }, 60s));
  FForm.reset();
  EXPECT_TRUE(FNotice.Errors.empty()) << FNotice.Errors.front();
  EXPECT_TRUE(fs::exists(FBackups / "240315.gbk"));
}

TEST_F(ConsoleBackupTest, AFailedDailyBackupReachesTheErrorReport) {
  // No site database in the program folder: the engine refuses.
  MakeBackupForm();
  ASSERT_TRUE(WaitFor([&] { return !FNotice.Errors.empty(); }, 60s));
  FForm.reset();
  EXPECT_TRUE(FNotes.empty());
  EXPECT_NE(FNotice.Errors.front().find("rivoredaz.fdb"), std::string::npos) << FNotice.Errors.front();
}

// "数据备份设置" through to the daily clock: the time typed in the dialog is
// stored and becomes the time Timer1's check runs the backup at.
TEST_F(ConsoleBackupTest, TheTimeSetInTheDialogReachesTheDailyClock) {
  TfrmMain& form = MakeBackupForm(false, std::chrono::hours(1));
  TConsoleDriver ui(form);
  ui.FireTimer("Timer1");
  EXPECT_TRUE(FNotice.Errors.empty()) << "00:00 is not the time: no backup";

  bool seen = false;
  QTimer::singleShot(0, [&] {
    auto* dialog = dynamic_cast<backup::Tw_bf*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    seen = true;
    TConsoleDriver::TypeOver(*dialog->edt_h, "3");
    dialog->edt_hExit();
    TConsoleDriver::TypeOver(*dialog->edt_m, "07");
    dialog->edt_mExit();
    dialog->close();
  });
  ui.Trigger("N6");
  ASSERT_TRUE(seen) << "the dialog was shown modally";
  EXPECT_EQ(FBackup->Clock().BackupHour(), 3);
  EXPECT_EQ(FBackup->Clock().BackupMinute(), 7);
  const backup::TBackupSettings stored(FProgram.string());
  EXPECT_EQ(stored.Hour(), "3");
  EXPECT_EQ(stored.Minute(), "07");

  // The check at 3:07 runs the backup (which fails here: no site database).
  ui.FireTimer("Timer1");
  ASSERT_TRUE(WaitFor([&] { return !FNotice.Errors.empty(); }, 60s));
  EXPECT_NE(FNotice.Errors.front().find("rivoredaz.fdb"), std::string::npos) << FNotice.Errors.front();
}

}  // namespace
}  // namespace ss::console::test
