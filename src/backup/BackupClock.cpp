/*
 * Turns the hour and minute texts from the backup dialog or the stored settings into the integers
 * that each timer tick is compared against. It also builds the event-log note for a finished
 * backup, and runs one backup whose failure is reported instead of raised.
 */
#include "backup/BackupClock.h"

#include <cstdint>

#include "platform/base/Errors.h"
#include "platform/text/Text.h"

namespace ss::backup {
namespace {

// TryStrToInt parses into a 32-bit value and reports failure instead of raising, so "7" gives 7,
// while "7a" or "" raise an EError that quotes the text.
int ToInteger(const std::string& text) {
  std::int32_t value = 0;
  if (!text::TryStrToInt(text, value)) throw EError(text::Format("'%s' is not a valid integer value", text.c_str()));
  return value;
}

}  // namespace

void TBackupClock::Timer1Timer() {
  const TLocalTime now = FClock();
  // Seconds are never compared, so every tick that falls inside the matching minute fires.
  if (now.Hour != FBackupHour) return;
  if (now.Minute == FBackupMinute) FDailyBackup();
}

void TBackupClock::SetBackupTime(const std::string& hourText, const std::string& minuteText) {
  // The hour is stored before the minute is parsed, so a bad minute text still leaves the new hour
  // in place.
  FBackupHour = ToInteger(hourText);
  FBackupMinute = ToInteger(minuteText);
}

void TBackupClock::UseStoredTime(const TBackupSettings& settings) {
  const std::string hour = settings.Hour();
  const std::string minute = settings.Minute();
  if (!hour.empty()) FBackupHour = ToInteger(hour);
  if (!minute.empty()) FBackupMinute = ToInteger(minute);
}

std::string BackupDoneNote(const TBackupOutcome& outcome) {
  const TTrimResult& trim = outcome.Housekeeping;
  // Removed holds a name only when TrimBackupFolder deleted a file.
  const std::string removed =
      trim.Removed ? "removed the oldest backup " + *trim.Removed : std::string("nothing removed");
  // A Kept of 1 reads "1 backup kept"; any other count, 0 included, gets the plural "s".
  return text::Format("数据备份完成: %s, %llu bytes; %s, %zu backup%s kept", outcome.File.c_str(),
                      static_cast<unsigned long long>(outcome.Size), removed.c_str(), trim.Kept,
                      trim.Kept == 1 ? "" : "s");
}

void RunDailyBackup(const std::function<TBackupOutcome()>& backup, sys::IOperatorNotice& errors,
                    const std::function<void(const std::string&)>& logNote) {
  // logNote runs inside the try as well, so a std::exception it raises is reported as an error
  // too; other exception types pass through.
  try {
    const TBackupOutcome outcome = backup();
    if (logNote) logNote(BackupDoneNote(outcome));
  } catch (const std::exception& error) {
    errors.ReportError(error.what());
  }
}

void RunDailyBackup(const TBackupRunnerSettings& settings, IBackupProgress& progress,
                    sys::IOperatorNotice& errors, const std::function<void(const std::string&)>& logNote) {
  // The runner is built inside the lambda, so a failure in its constructor is also caught and
  // reported.
  RunDailyBackup([&] { return TBackupRunner(settings, progress).RunBackup(); }, errors, logNote);
}

}  // namespace ss::backup
