// TConsoleBackup: the console's side of backup and restore. It keeps the
// daily backup clock (backup hour and minute: those stored in serverSet.ini
// from the start, 0 and 0 when none are stored) and gives the
// console window its two hooks:
//
//   "数据备份设置" (N6)  shows the backup and restore dialog modally, then
//                        takes its hour and minute over into the clock;
//   Timer1 (55 s)        the clock's check; at the backup time it runs the
//                        daily backup with its progress window.
//
// A backup's success (daily or manual) leaves its note through LogNote (the
// event log);
// a failure goes to the operator notice's error report (the event log in
// service mode). The daily backup also runs without a display (Qt's
// offscreen platform) and in service mode: Timer1 runs in both.
//
// Owned by the program beside the console window and outliving it. Main
// thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "backup/BackupClock.h"
#include "backup/BackupRecord.h"
#include "backup/BackupRunner.h"
#include "platform/sys/OperatorNotice.h"

class QWidget;

namespace ss::console {

struct TConsoleOptions;

struct TConsoleBackupSettings {
  // The program folder: serverSet.ini, help/bfff.htm and data/rivoredaz.fdb.
  std::string ProgramFolder;
  // Failures of the dialog and of the daily backup; must outlive the object.
  sys::IOperatorNotice* Notice = nullptr;
  // Where a daily backup's success note goes; empty: nowhere.
  std::function<void(const std::string& note)> LogNote;
  // Where backups go when no folder is stored: the service's state folder
  // in service mode, beside the site database on the desktop.
  backup::TBackupHome Home = backup::TBackupHome::BesideDatabase;
  // The clock the daily check reads (local time).
  backup::TClock Clock = backup::LocalTimeNow;
  // Called as backups and restores go (they block the main thread); empty:
  // nothing. Passed on to the runners as their KeepAlive.
  std::function<void()> KeepAlive;
  // The runner's settings; by default the program folder's, Home and the
  // clock above with the runner's other defaults.
  std::function<backup::TBackupRunnerSettings()> RunnerSettings;
};

class TConsoleBackup {
 public:
  explicit TConsoleBackup(TConsoleBackupSettings settings);

  // Sets options' BackupSettings and DailyBackupCheck. owner() gives the
  // dialog's owner window (may be null).
  void Attach(TConsoleOptions& options, std::function<QWidget*()> owner);

  backup::TBackupClock& Clock() { return FClock; }
  // The last run and its end: daily backups, and the dialog's successful
  // backups. Others (the control channel's) record themselves here too.
  backup::TBackupRecord& Record() { return FRecord; }
  // The runner's settings every run of this console uses.
  backup::TBackupRunnerSettings RunnerSettings() const;
  // The two hooks, for Attach and the tests.
  void ShowDialog(QWidget* owner);
  void DailyBackup();

 private:
  // LogNote that also records a successful backup.
  std::function<void(const std::string&)> RecordingNote();

  TConsoleBackupSettings FSettings;
  backup::TBackupClock FClock;
  backup::TBackupRecord FRecord;
};

}  // namespace ss::console
