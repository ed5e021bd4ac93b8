// The backup and restore dialog and its folder picker on Qt's offscreen
// platform: what the dialog shows and stores, Enter in its fields, the
// picker's path, help, and a manual backup against an embedded database.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <functional>

#include "appserver/db/DatabaseFixture.h"
#include "appserver/TempFolder.h"
#include "backup/BackupSettings.h"
#include "backup/forms/Tw_bf.h"
#include "backup/forms/Tw_bflj.h"
#include "platform/base/Errors.h"
#include "support/ScriptedNotice.h"
#include "support/TempSysRoot.h"

namespace ss::backup {
namespace {

namespace fs = std::filesystem;

// One application object for the program, on the offscreen platform.
class TQtEnvironment final : public ::testing::Environment {
 public:
  // Gtest runs this before any test, so the QApplication exists before any widget is made. The
  // last argument 0 keeps a QT_QPA_PLATFORM that is already set in the environment.
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // QApplication takes argc by reference and keeps argv, so both are members that live as long
    // as the application object.
    FApp = std::make_unique<QApplication>(FArgc, FArgv);
  }
  // Destroys the application after the last test, while Qt can still shut down in order.
  void TearDown() override { FApp.reset(); }

 private:
  int FArgc = 1;
  // A writable array, because QApplication wants char** and not pointers to string literals.
  char FName[16] = "test_backup_ui";
  char* FArgv[2] = {FName, nullptr};
  std::unique_ptr<QApplication> FApp;
};

// Registered during static initialisation so that gtest, which owns the environment from here on,
// sets it up before the first test.
[[maybe_unused]] ::testing::Environment* const kQt = ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

// Runs action on the modal window that the next call opens, once it is shown.
void WhenModalShows(std::function<void(QWidget*)> action) {
  // The timer has no parent. It polls every 10 ms from inside the modal's own event loop, so it
  // must be started before the blocking call that opens the window, and it deletes itself once the
  // action has run.
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, action = std::move(action)] {
    QWidget* modal = QApplication::activeModalWidget();
    // The modal may not exist yet, or may not be shown yet, on the first ticks. Those ticks just
    // wait.
    if (modal == nullptr || !modal->isVisible()) return;
    // Stopping before the action keeps a nested event loop inside the action from firing this
    // handler a second time.
    timer->stop();
    timer->deleteLater();
    action(modal);
  });
  timer->start();
}

// The control that Tab moves to from widget.
QWidget* NextTabStop(QWidget* widget) {
  // Walks the focus chain and skips widgets without Qt::TabFocus. If no other widget takes Tab,
  // the walk comes back to widget and returns it.
  QWidget* next = widget->nextInFocusChain();
  while (next != widget && !(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
  return next;
}

// A dialog over a temporary program folder, with its boxes and help
// recorded instead of shown.
class TDialogFixture {
 protected:
  // Every outward effect of the dialog goes to a hook that records it: message boxes into FBoxes
  // as "caption: text", help paths into FHelp, log notes into FNotes, and errors into FReports.
  std::unique_ptr<Tw_bf> MakeDialog() {
    TBackupDialogSettings settings;
    settings.ProgramFolder = ProgramFolder();
    settings.ErrorReport = FReports;
    settings.ShowInformation = [this](QWidget*, const QString& text, const QString& caption) {
      FBoxes.push_back(caption.toStdString() + ": " + text.toStdString());
    };
    settings.OpenHelp = [this](const QString& path) { FHelp.push_back(path.toStdString()); };
    // The lambda asks the fixture each time it runs, so a subclass override, or a flag such as
    // FService set before MakeDialog, decides what the dialog's runner gets.
    settings.RunnerSettings = [this] { return RunnerSettings(); };
    settings.LogNote = [this](const std::string& note) { FNotes.push_back(note); };
    return std::make_unique<Tw_bf>(settings);
  }
  virtual std::string ProgramFolder() const = 0;
  virtual TBackupRunnerSettings RunnerSettings() const {
    TBackupRunnerSettings runner;
    runner.ProgramFolder = ProgramFolder();
    return runner;
  }
  // Keyboard focus moves only in an active window, so the key tests need this. A failed ASSERT
  // returns only from this helper.
  void ShowActive(QWidget& window) {
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  // A new object each call, so every check reads what the dialog has written to the settings file
  // so far.
  TBackupSettings Ini() const { return TBackupSettings(ProgramFolder()); }

  // The temporary system root. The service-state backup folder is expected under it.
  testing::TTempSysRoot FRoot;
  std::shared_ptr<ss::testing::TScriptedNotice> FReports = std::make_shared<ss::testing::TScriptedNotice>();
  std::vector<std::string> FBoxes;
  std::vector<std::string> FHelp;
  std::vector<std::string> FNotes;
};

class BackupDialogTest : public ::testing::Test, protected TDialogFixture {
 protected:
  std::string ProgramFolder() const override { return FFolder.Path(); }
  TBackupRunnerSettings RunnerSettings() const override {
    TBackupRunnerSettings runner = TDialogFixture::RunnerSettings();
    // With FService true, the runner's home is the service state, which moves the default backup
    // folder out of the program folder.
    if (FService) runner.Home = TBackupHome::ServiceState;
    return runner;
  }
  appserver::testing::TTempFolder FFolder;
  bool FService = false;
};

TEST_F(BackupDialogTest, HasItsControlsTextsAndPlaces) {
  auto dialog = MakeDialog();
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("备份与恢复"));
  // Exact pixel sizes and positions, so a layout change shows up here.
  EXPECT_EQ(dialog->size(), QSize(420, 266));
  EXPECT_EQ(dialog->fedt_bflj->geometry(), QRect(9, 29, 220, 23));
  EXPECT_EQ(dialog->PickFolderButton->geometry(), QRect(230, 29, 22, 22));
  EXPECT_EQ(dialog->SaveFolderButton->geometry(), QRect(256, 29, 22, 22));
  EXPECT_EQ(dialog->PageControl1->geometry(), QRect(10, 64, 289, 193));
  EXPECT_EQ(dialog->PageControl1->tabText(0), QStringLiteral("备份"));
  EXPECT_EQ(dialog->PageControl1->tabText(1), QStringLiteral("恢复"));
  EXPECT_EQ(dialog->PageControl1->currentIndex(), 0);
  EXPECT_EQ(dialog->fcb_bf->text(), QStringLiteral("自动备份"));
  EXPECT_EQ(dialog->edt_h->geometry(), QRect(100, 61, 44, 23));
  EXPECT_EQ(dialog->edt_m->geometry(), QRect(159, 61, 44, 23));
  EXPECT_EQ(dialog->Button4->text(), QStringLiteral("手工备份"));
  EXPECT_EQ(dialog->Button5->text(), QStringLiteral("手工恢复"));
  EXPECT_EQ(dialog->Button3->text(), QStringLiteral("帮助"));
  EXPECT_EQ(dialog->Button1->text(), QStringLiteral("关闭"));
  // With nothing chosen, the restore date is today.
  EXPECT_EQ(dialog->DateTimePicker1->date(), QDate::currentDate());
  // Tab order on the page "备份".
  EXPECT_EQ(NextTabStop(dialog->fcb_bf), dialog->edt_h);
  EXPECT_EQ(NextTabStop(dialog->edt_h), dialog->edt_m);
  EXPECT_EQ(NextTabStop(dialog->edt_m), dialog->Button4);
}

TEST_F(BackupDialogTest, WithoutSettingsFileFieldsAreEmptyAndTheBoxTicked) {
  auto dialog = MakeDialog();
  EXPECT_EQ(dialog->fedt_bflj->text(), QString());
  EXPECT_EQ(dialog->HourText(), QString());  // not the built-in "18"
  EXPECT_EQ(dialog->MinuteText(), QString());
  EXPECT_TRUE(dialog->fcb_bf->isChecked());
  // Only opening the dialog must not create the settings file.
  EXPECT_FALSE(fs::exists(FFolder / kSettingsFileName));
}

// An empty folder field shows, greyed, where the backups then go; the
// operator's own folder replaces it.
TEST_F(BackupDialogTest, EmptyFolderFieldShowsTheDefaultFolder) {
  auto dialog = MakeDialog();
  EXPECT_EQ(dialog->fedt_bflj->text(), QString());
  // With the default home, backups go to data/backup inside the program folder.
  EXPECT_EQ(dialog->DefaultFolderText(), QString::fromStdString(FFolder / "data/backup"));
  EXPECT_EQ(FReports->ErrorsSoFar().size(), 0u);
  // Set before the second dialog is made, because RunnerSettings is asked for while the dialog is
  // being built.
  FService = true;
  auto service = MakeDialog();
  EXPECT_EQ(service->DefaultFolderText(), QString::fromStdString(FRoot.Path() / "var/lib/socketserver/backup"));
  EXPECT_EQ(Ini().Folder(), "");  // shown, not stored
}

TEST_F(BackupDialogTest, OpensWithTheStoredValues) {
  // Written before the dialog exists, because the dialog reads the settings once, when it is made.
  Ini().WriteFolder("/srv/备份/");
  Ini().WriteHour("3");
  Ini().WriteMinute("45");
  auto dialog = MakeDialog();
  EXPECT_EQ(dialog->fedt_bflj->text(), QStringLiteral("/srv/备份/"));
  EXPECT_EQ(dialog->HourText(), QStringLiteral("3"));
  EXPECT_EQ(dialog->MinuteText(), QStringLiteral("45"));
}

TEST_F(BackupDialogTest, EnterInTheHourFieldMovesToTheMinuteAndStoresTheHour) {
  auto dialog = MakeDialog();
  ShowActive(*dialog);
  dialog->edt_h->setFocus(Qt::OtherFocusReason);
  QTest::keyClicks(dialog->edt_h, QStringLiteral("21"));
  QTest::keyClick(dialog->edt_h, Qt::Key_Return);
  EXPECT_TRUE(dialog->edt_m->hasFocus());
  // The text keeps only the typed digits, and the hour reaches the file on Enter, with no save
  // button pressed.
  EXPECT_EQ(dialog->edt_h->text(), QStringLiteral("21"));  // the key itself is dropped
  EXPECT_EQ(Ini().Hour(), "21");
  QTest::keyClicks(dialog->edt_m, QStringLiteral("7"));
  // Keypad Enter is handled like Return: it moves focus on to the manual backup button.
  QTest::keyClick(dialog->edt_m, Qt::Key_Enter);
  EXPECT_TRUE(dialog->Button4->hasFocus());
  EXPECT_EQ(Ini().Minute(), "7");
  EXPECT_TRUE(dialog->isVisible());  // Enter does not press a default button
}

TEST_F(BackupDialogTest, UntickedAutoBackupStoresOneAndIsTickedNextTime) {
  {
    auto dialog = MakeDialog();
    // The stored value runs opposite to the tick. Unticking writes auto=1 and ticking writes
    // auto=0, yet a new dialog opens ticked either way.
    QTest::mouseClick(dialog->fcb_bf, Qt::LeftButton);
    EXPECT_FALSE(dialog->fcb_bf->isChecked());
    EXPECT_NE(testing::TTempSysRoot::ReadFile(FFolder / kSettingsFileName).find("auto=1"), std::string::npos);
  }
  auto dialog = MakeDialog();
  EXPECT_TRUE(dialog->fcb_bf->isChecked());
  // Two clicks go from ticked to unticked and back to ticked, so the last write is auto=0.
  QTest::mouseClick(dialog->fcb_bf, Qt::LeftButton);
  QTest::mouseClick(dialog->fcb_bf, Qt::LeftButton);
  EXPECT_NE(testing::TTempSysRoot::ReadFile(FFolder / kSettingsFileName).find("auto=0"), std::string::npos);
}

TEST_F(BackupDialogTest, SaveFolderStoresTheFieldAndSaysSo) {
  auto dialog = MakeDialog();
  dialog->fedt_bflj->setText(QStringLiteral("/data/backups/"));
  // setText alone leaves the stored folder empty. Only the button writes it.
  EXPECT_EQ(Ini().Folder(), "");  // typing stores nothing
  QTest::mouseClick(dialog->SaveFolderButton, Qt::LeftButton);
  EXPECT_EQ(Ini().Folder(), "/data/backups/");
  // The box went through the ShowInformation hook, so the test reads its caption and text from
  // FBoxes.
  EXPECT_EQ(FBoxes, (std::vector<std::string>{"提示: 设置成功!"}));
}

TEST_F(BackupDialogTest, RefusedWriteIsReportedAndTheDialogKeepsTheText) {
  auto dialog = MakeDialog();
  // With the program folder gone, writing the settings file fails.
  fs::remove_all(FFolder.Path());  // nowhere to write serverSet.ini
  dialog->fedt_bflj->setText(QStringLiteral("/x"));
  // Calls the handler directly, since the dialog is never shown here.
  dialog->SaveFolderButtonClick();
  ASSERT_EQ(FReports->ErrorsSoFar().size(), 1u);
  EXPECT_EQ(FReports->ErrorsSoFar()[0], "Unable to write to " + FFolder / kSettingsFileName);
  // No success box is shown when the write fails.
  EXPECT_TRUE(FBoxes.empty());
  EXPECT_EQ(dialog->fedt_bflj->text(), QStringLiteral("/x"));
}

TEST_F(BackupDialogTest, HelpOpensThePageOnlyWhenItExists) {
  auto dialog = MakeDialog();
  // With no help file present, the click opens nothing. The file is looked for again on each
  // click.
  QTest::mouseClick(dialog->Button3, Qt::LeftButton);
  EXPECT_TRUE(FHelp.empty());
  fs::create_directories(FFolder / "help");
  std::ofstream(FFolder / "help/bfff.htm") << "<html></html>";
  QTest::mouseClick(dialog->Button3, Qt::LeftButton);
  EXPECT_EQ(FHelp, (std::vector<std::string>{FFolder / "help/bfff.htm"}));
}

TEST_F(BackupDialogTest, PickerLeftWithCancelStillFillsTheFolderField) {
  fs::create_directories(FFolder / "one/two");
  auto dialog = MakeDialog();
  dialog->fedt_bflj->setText(QString::fromStdString(FFolder.Path()));
  // Set up before the click, which blocks until the picker closes.
  WhenModalShows([&](QWidget* modal) {
    auto* picker = dynamic_cast<Tw_bflj*>(modal);
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->Edit1->text(), QString::fromStdString(FFolder.Path()));  // starts in the field's folder
    // Choosing a folder by calling the list's handler directly, as a selection in the list would.
    picker->dlb_1Change(QString::fromStdString(FFolder / "one"));
    // Leaving through btb_exit still copies the picker's folder into the field.
    QTest::mouseClick(picker->btb_exit, Qt::LeftButton);
  });
  QTest::mouseClick(dialog->PickFolderButton, Qt::LeftButton);
  EXPECT_EQ(dialog->fedt_bflj->text(), QString::fromStdString(FFolder / "one"));
  EXPECT_EQ(Ini().Folder(), "");  // stored only by the save button
}

TEST_F(BackupDialogTest, ClosedDialogGivesTheClockItsTime) {
  // ShowBackupDialog runs the dialog modally and, once it closes, hands the hour and minute to
  // this clock.
  TBackupClock clock([] { return TLocalTime{}; }, [] {});
  Ini().WriteHour("6");
  WhenModalShows([](QWidget* modal) {
    auto* dialog = dynamic_cast<Tw_bf*>(modal);
    ASSERT_NE(dialog, nullptr);
    // The minute 40 is only typed into the field, never written to the settings, yet it reaches
    // the clock. The hour 6 comes from the settings file.
    dialog->edt_m->setText(QStringLiteral("40"));
    QTest::mouseClick(dialog->Button1, Qt::LeftButton);
  });
  ShowBackupDialog({ProgramFolder()}, clock);
  EXPECT_EQ(clock.BackupHour(), 6);
  EXPECT_EQ(clock.BackupMinute(), 40);
  // Closed at once without settings: the empty minute is no integer.
  Ini().WriteMinute("");
  Ini().WriteHour("7");
  WhenModalShows([](QWidget* modal) { modal->close(); });
  // An empty minute makes ShowBackupDialog throw EError after the clock has already taken hour 7.
  // The minute stays 40 from the earlier run.
  EXPECT_THROW(ShowBackupDialog({ProgramFolder()}, clock), EError);
  EXPECT_EQ(clock.BackupHour(), 7);
  EXPECT_EQ(clock.BackupMinute(), 40);
}

TEST_F(BackupDialogTest, PickerFollowsTheChosenFolder) {
  fs::create_directories(FFolder / "b-folder");
  fs::create_directories(FFolder / "A-folder");
  std::ofstream(FFolder / "file.gbk") << "x";
  Tw_bflj picker(QString::fromStdString(FFolder.Path()));
  EXPECT_EQ(picker.windowTitle(), QStringLiteral("设置路径....."));
  EXPECT_EQ(picker.size(), QSize(381, 270));
  // The picker stays on top of other windows.
  EXPECT_TRUE(picker.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(picker.Folder(), QString::fromStdString(FFolder.Path()));
  // The way down from "/", then the folders inside, sorted without regard to case.
  ASSERT_GE(picker.dlb_1->count(), 3);
  // Each folder item keeps its full path under Qt::UserRole. The first item is the root.
  EXPECT_EQ(picker.dlb_1->item(0)->data(Qt::UserRole).toString(), QStringLiteral("/"));
  const int last = picker.dlb_1->count() - 1;
  // The last two items are the two folders made above, A-folder before b-folder.
  EXPECT_EQ(picker.dlb_1->item(last - 1)->data(Qt::UserRole).toString(),
            QString::fromStdString(FFolder / "A-folder"));
  EXPECT_EQ(picker.dlb_1->item(last)->data(Qt::UserRole).toString(), QString::fromStdString(FFolder / "b-folder"));
  // The file list holds only files, so the two folders are not in it.
  ASSERT_EQ(picker.flb_1->count(), 1);
  EXPECT_EQ(picker.flb_1->item(0)->text(), QStringLiteral("file.gbk"));
  // The combo holds at least one entry, from which the current folder can be set.
  EXPECT_GE(picker.dcb_1->count(), 1);

  picker.dlb_1Change(QString::fromStdString(FFolder / "A-folder"));
  EXPECT_EQ(picker.Folder(), QString::fromStdString(FFolder / "A-folder"));
  // A-folder is empty, so the file list empties when the folder changes.
  EXPECT_EQ(picker.flb_1->count(), 0);
  picker.dlb_1Change(QStringLiteral("/"));
  EXPECT_EQ(picker.Folder(), QStringLiteral("/"));  // only a root ends with a separator
  picker.dcb_1->setCurrentIndex(0);
  // The handler sets the folder to the path stored in the combo's current entry.
  picker.dcb_1Change();
  EXPECT_EQ(picker.Folder(), picker.dcb_1->currentData().toString());
}

// A manual backup from the dialog against an embedded site database.
class BackupDialogDatabaseTest : public appserver::testing::TDatabaseFixture, protected TDialogFixture {
 protected:
  // The program folder comes from the database fixture, so the backup runs against its embedded
  // database.
  std::string ProgramFolder() const override { return ProgramFolderPath(); }
  TBackupRunnerSettings RunnerSettings() const override {
    TBackupRunnerSettings runner = TDialogFixture::RunnerSettings();
    // A fixed date makes the file name predictable. 2024-03-15 gives 24, 03 and 15, so the backup
    // file is 240315.gbk.
    runner.Clock = [] {
      TLocalTime t;
      t.Year = 2024;
      t.Month = 3;
      t.Day = 15;
      return t;
    };
    runner.RestoreGrace = std::chrono::milliseconds(10);  // no application-server objects here
    // A short close delay keeps the backup run quick.
    runner.CloseDelay = std::chrono::milliseconds(1);
    return runner;
  }
};

TEST_F(BackupDialogDatabaseTest, ManualBackupUsesTheStoredFolderNotTheTypedOne) {
  const std::string stored = FFolder / "stored";
  const std::string typed = FFolder / "typed";
  Ini().WriteFolder(stored);
  auto dialog = MakeDialog();
  dialog->fedt_bflj->setText(QString::fromStdString(typed));
  QTest::mouseClick(dialog->Button4, Qt::LeftButton);
  // On failure, the first reported error is printed with the check.
  EXPECT_EQ(FReports->ErrorsSoFar().size(), 0u) << (FReports->ErrorsSoFar().size() ? FReports->ErrorsSoFar()[0] : "");
  EXPECT_TRUE(fs::exists(stored + "/240315.gbk"));
  // The typed folder is never even created, because the manual backup reads only the stored
  // folder.
  EXPECT_FALSE(fs::exists(typed));
  // The manual backup leaves its note too.
  ASSERT_EQ(FNotes.size(), 1u);
  // rfind from position 0 tests for a prefix. The note starts with the file's path, and the size
  // and the rest follow after the comma.
  EXPECT_EQ(FNotes[0].rfind("数据备份完成: " + stored + "/240315.gbk, ", 0), 0u) << FNotes[0];
}

TEST_F(BackupDialogDatabaseTest, DailyBackupWithItsWindowLeavesANote) {
  Ini().WriteFolder(FFolder / "stored");
  std::vector<std::string> notes;
  // Runs the daily backup directly, with its own note collector instead of the fixture's FNotes.
  RunDailyBackupWindow(RunnerSettings(), *FReports, [&](const std::string& note) { notes.push_back(note); });
  const std::string file = FFolder / "stored/240315.gbk";
  TBackupOutcome outcome;
  outcome.File = file;
  outcome.Size = fs::file_size(file);
  // The new backup is the only file in the folder, so housekeeping keeps one file.
  outcome.Housekeeping.Kept = 1;
  // The expected note is built by the same function the runner uses, from the outcome the run
  // should have had.
  EXPECT_EQ(notes, (std::vector<std::string>{BackupDoneNote(outcome)}));
  EXPECT_EQ(FReports->ErrorsSoFar().size(), 0u);
}

TEST_F(BackupDialogDatabaseTest, FailedManualRestoreIsReportedAndTheDialogStays) {
  Ini().WriteFolder(FFolder / "stored");
  auto dialog = MakeDialog();
  ShowActive(*dialog);
  // No backup exists for 2024-03-14, so restoring that day must fail.
  dialog->DateTimePicker1->setDate(QDate(2024, 3, 14));
  dialog->Button5Click();
  ASSERT_EQ(FReports->ErrorsSoFar().size(), 1u);
  EXPECT_NE(FReports->ErrorsSoFar()[0].find("240314.gbk"), std::string::npos) << FReports->ErrorsSoFar()[0];
  // After the failure, the dialog is still open.
  EXPECT_TRUE(dialog->isVisible());
}

}  // namespace
}  // namespace ss::backup
