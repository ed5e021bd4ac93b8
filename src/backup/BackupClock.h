// TBackupClock: the daily backup check behind the console's backup clock
// (its Timer1, every 55 seconds). At each tick, when the local hour equals
// the backup hour and the minute equals the backup minute, it starts the
// daily backup; two ticks in the matching minute start it twice. The
// backup time is the one stored in serverSet.ini (UseStoredTime, at start
// in every run mode; 00:00 when none is stored), and the backup dialog's
// hour and minute each time it closes; an hour or a minute out of range
// (25, 60) never matches.
//
// RunDailyBackup is the daily backup itself: one runner, one backup, and
// its outcome reported (success as a note for the event log, failure
// through the application's error report).
//
// Threads: the console's main thread only. The clock source is injected so
// tests choose the time.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/sys/OperatorNotice.h"
#include "backup/BackupDate.h"
#include "backup/BackupRunner.h"
#include "backup/BackupSettings.h"

namespace ss::backup {

inline constexpr std::chrono::milliseconds kBackupClockInterval{55000};

class TBackupClock {
 public:
  TBackupClock(TClock clock, std::function<void()> dailyBackup)
      : FClock(std::move(clock)), FDailyBackup(std::move(dailyBackup)) {}

  int BackupHour() const { return FBackupHour; }
  int BackupMinute() const { return FBackupMinute; }

  // The tick: runs the daily backup when the time matches.
  void Timer1Timer();

  // Takes the backup dialog's hour and minute texts as it closes. The hour
  // is converted first; a text that is no integer raises EError "'%s' is
  // not a valid integer value": a bad hour leaves both values, a bad minute
  // leaves the minute as it was.
  void SetBackupTime(const std::string& hourText, const std::string& minuteText);

  // Takes the hour and minute stored in settings (keys "h" and "m"). A key
  // that is absent or empty leaves its value as it is; a text that is no
  // integer raises as SetBackupTime does, after the hour was taken when it
  // was good.
  void UseStoredTime(const TBackupSettings& settings);

 private:
  TClock FClock;
  std::function<void()> FDailyBackup;
  int FBackupHour = 0;
  int FBackupMinute = 0;
};

// Text of the note a successful backup leaves in the event log: the file,
// its size and what the housekeeping did, as in
// "数据备份完成: /srv/b/240315.gbk, 1048576 bytes; removed the oldest backup
// 240101.gbk, 30 backups kept" or "...; nothing removed, 12 backups kept".
std::string BackupDoneNote(const TBackupOutcome& outcome);

// Runs one backup (backup raises on failure) and reports the outcome; never
// raises. logNote may be empty.
void RunDailyBackup(const std::function<TBackupOutcome()>& backup, sys::IOperatorNotice& errors,
                    const std::function<void(const std::string&)>& logNote);
// The same with a runner of its own, without a window.
void RunDailyBackup(const TBackupRunnerSettings& settings, IBackupProgress& progress,
                    sys::IOperatorNotice& errors, const std::function<void(const std::string&)>& logNote);

}  // namespace ss::backup
