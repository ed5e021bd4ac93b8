#include "console/ConsoleBackup.h"

#include "backup/BackupSettings.h"
#include "backup/Tw_bf.h"
#include "console/MainForm.h"

namespace ss::console {

TConsoleBackup::TConsoleBackup(TConsoleBackupSettings settings)
    : FSettings(std::move(settings)), FClock(FSettings.Clock, [this] { DailyBackup(); }) {
  // The stored time is in force from the start, whether or not the dialog
  // is ever opened; a stored text that is no integer is reported, and the
  // clock keeps what it could take.
  try {
    FClock.UseStoredTime(backup::TBackupSettings(FSettings.ProgramFolder));
  } catch (const std::exception& error) {
    if (FSettings.Notice != nullptr) FSettings.Notice->ReportError(error.what());
  }
}

void TConsoleBackup::Attach(TConsoleOptions& options, std::function<QWidget*()> owner) {
  options.BackupSettings = [this, owner = std::move(owner)] { ShowDialog(owner ? owner() : nullptr); };
  options.DailyBackupCheck = [this] { FClock.Timer1Timer(); };
}

backup::TBackupRunnerSettings TConsoleBackup::RunnerSettings() const {
  backup::TBackupRunnerSettings settings;
  if (FSettings.RunnerSettings) {
    settings = FSettings.RunnerSettings();
  } else {
    settings.ProgramFolder = FSettings.ProgramFolder;
    settings.Home = FSettings.Home;
  }
  if (FSettings.KeepAlive) settings.KeepAlive = FSettings.KeepAlive;
  return settings;
}

void TConsoleBackup::ShowDialog(QWidget* owner) {
  backup::TBackupDialogSettings settings;
  settings.ProgramFolder = FSettings.ProgramFolder;
  settings.RunnerSettings = [this] { return RunnerSettings(); };
  settings.LogNote = FSettings.LogNote;
  // Shared with the dialog, owned by the program.
  settings.ErrorReport = std::shared_ptr<sys::IOperatorNotice>(std::shared_ptr<void>(), FSettings.Notice);
  backup::ShowBackupDialog(settings, FClock, owner);
}

void TConsoleBackup::DailyBackup() { backup::RunDailyBackupWindow(RunnerSettings(), *FSettings.Notice, FSettings.LogNote); }

}  // namespace ss::console
