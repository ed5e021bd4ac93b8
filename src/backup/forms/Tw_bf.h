// Tw_bf: the backup and restore dialog "备份与恢复". The operator sets the
// backup folder (stored only by the save button; while the field is empty
// it shows, greyed, the default folder the backups then go to), the daily
// backup's hour
// and minute (stored in serverSet.ini as each field loses the focus), ticks
// or unticks "自动备份" (stored, never loaded: ticked at every opening),
// starts a backup ("手工备份") or restores the day chosen in the date
// picker ("手工恢复"), and opens the help page help/bfff.htm.
//
// The console shows it modally and, once it has closed, takes HourText and
// MinuteText over as the daily backup time. Failures (a refused write, a
// failed run) go to the application's error report; the dialog stays open.
//
// Main (GUI) thread only.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "platform/sys/OperatorNotice.h"
#include "backup/BackupClock.h"
#include "backup/BackupRunner.h"
#include "backup/BackupSettings.h"
#include "backup/forms/Tw_baseform.h"

class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QToolButton;

namespace ss::backup {

struct TBackupDialogSettings {
  std::string ProgramFolder;  // serverSet.ini and help/bfff.htm are here
  // The settings of the runner of a manual backup or restore; by default
  // the program folder and the runner's defaults.
  std::function<TBackupRunnerSettings()> RunnerSettings;
  std::shared_ptr<sys::IOperatorNotice> ErrorReport = std::make_shared<sys::TStderrOperatorNotice>();
  // Shows an information box owned by the dialog; a message box by default.
  std::function<void(QWidget* owner, const QString& text, const QString& caption)> ShowInformation;
  // Opens the help page (its full path) with the desktop's browser by default.
  std::function<void(const QString& path)> OpenHelp;
  // Where a manual backup's note goes (BackupDoneNote); empty: nowhere.
  std::function<void(const std::string& note)> LogNote;
};

class Tw_bf final : public Tw_baseform {
 public:
  explicit Tw_bf(TBackupDialogSettings settings, QWidget* parent = nullptr);
  ~Tw_bf() override;

  // The hour and minute fields, for the console once the dialog closed.
  QString HourText() const;
  QString MinuteText() const;
  // help/bfff.htm in the program folder.
  QString HelpPagePath() const;
  // The folder backups go to while none is stored (the folder field's
  // placeholder).
  QString DefaultFolderText() const;

  // Handlers.
  void PickFolderButtonClick();
  void SaveFolderButtonClick();
  void fcb_bfClick();
  void edt_hExit();
  void edt_mExit();
  void Button4Click();
  void Button5Click();
  void Button3Click();
  void Button1Click();

  QLabel* Label8 = nullptr;
  QLineEdit* fedt_bflj = nullptr;
  QToolButton* PickFolderButton = nullptr;
  QToolButton* SaveFolderButton = nullptr;
  QTabWidget* PageControl1 = nullptr;
  QWidget* TabSheet1 = nullptr;
  QWidget* TabSheet2 = nullptr;
  QCheckBox* fcb_bf = nullptr;
  QLabel* Label1 = nullptr;
  QLineEdit* edt_h = nullptr;
  QLabel* Label2 = nullptr;
  QLineEdit* edt_m = nullptr;
  QLabel* Label3 = nullptr;
  QPushButton* Button4 = nullptr;
  QLabel* Label5 = nullptr;
  QDateEdit* DateTimePicker1 = nullptr;
  QPushButton* Button5 = nullptr;
  QPushButton* Button3 = nullptr;
  QPushButton* Button1 = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateControls();
  void FormCreate();
  // Runs body; a failure goes to the error report.
  template <class TBody>
  void Guarded(TBody&& body);
  template <class TRun>
  void RunWithProgress(TRun&& run);

  TBackupDialogSettings FSettings;
  std::unique_ptr<TBackupSettings> FIni;  // the settings file's access object, for the dialog's life
};

// The console's "数据备份设置": shows the dialog modally and, whichever
// way it closed, takes its hour and minute over into clock (raises the
// conversion error of TBackupClock::SetBackupTime).
void ShowBackupDialog(const TBackupDialogSettings& settings, TBackupClock& clock, QWidget* parent = nullptr);

// The console's daily backup: the progress window, one backup, and its
// outcome reported (see RunDailyBackup).
void RunDailyBackupWindow(const TBackupRunnerSettings& settings, sys::IOperatorNotice& errors,
                          const std::function<void(const std::string&)>& logNote);

}  // namespace ss::backup
