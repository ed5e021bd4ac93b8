#include "console/ConsoleBackup.h"

#include "backup/BackupSettings.h"
#include "backup/forms/Tw_bf.h"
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
    settings.Clock = FSettings.Clock;  // a backup is named after the console's day
  }
  if (FSettings.KeepAlive) settings.KeepAlive = FSettings.KeepAlive;
  return settings;
}

void TConsoleBackup::ShowDialog(QWidget* owner) {
  backup::TBackupDialogSettings settings;
  settings.ProgramFolder = FSettings.ProgramFolder;
  settings.RunnerSettings = [this] { return RunnerSettings(); };
  settings.LogNote = RecordingNote();
  // Shared with the dialog, owned by the program.
  settings.ErrorReport = std::shared_ptr<sys::IOperatorNotice>(std::shared_ptr<void>(), FSettings.Notice);
  backup::ShowBackupDialog(settings, FClock, owner);
}

namespace {

// Forwards to the program's notice and records a failed daily backup.
class TRecordingNotice final : public sys::IOperatorNotice {
 public:
  TRecordingNotice(sys::IOperatorNotice& notice, backup::TBackupRecord& record, const backup::TClock& clock)
      : FNotice(notice), FRecord(record), FClock(clock) {}
  void ReportError(const std::string& text) override {
    FRecord.Record({"backup", FClock(), false, text});
    FNotice.ReportError(text);
  }
  int MessageBox(const std::string& text, const std::string& caption, std::uint32_t flags) override {
    return FNotice.MessageBox(text, caption, flags);
  }

 private:
  sys::IOperatorNotice& FNotice;
  backup::TBackupRecord& FRecord;
  const backup::TClock& FClock;
};

}  // namespace

std::function<void(const std::string&)> TConsoleBackup::RecordingNote() {
  return [this](const std::string& note) {
    FRecord.Record({"backup", FSettings.Clock(), true, note});
    if (FSettings.LogNote) FSettings.LogNote(note);
  };
}

void TConsoleBackup::DailyBackup() {
  TRecordingNotice errors(*FSettings.Notice, FRecord, FSettings.Clock);
  backup::RunDailyBackupWindow(RunnerSettings(), errors, RecordingNote());
}

}  // namespace ss::console
