// TBackupRunner: one backup or one restore of the site database through
// the engine's services, and the housekeeping of the backup folder. The
// logic behind the progress window Tw_buk, without any window: the window
// (or a test) watches the run through IBackupProgress.
//
// Creating a runner reads the backup folder from serverSet.ini (cut to 250
// characters) and creates it owner-only when it is missing (one level;
// failure is left for the backup to meet). With no folder stored, the
// backups go to the default folder of BackupHome.h, created with its
// missing parents; a runner made for the service keeps them in the service's
// state directory, else beside the site database. The backup file name is
// fixed from the clock's day. A runner serves one run.
//
// RunBackup writes BackupFolder/yymmdd.gbk of the runner's day, follows the
// engine until the backup has ended, then deletes the oldest backup when
// the folder holds more than 30 backups (BackupFolder.h: other files are
// never counted or touched, nor the file just written). A folder that is
// the root of the file system is refused before anything is written.
//
// RunRestore(day) raises RestoreInProgress, waits until every
// application-server object has let go of the database (their watch looks
// every 2 seconds), restores BackupFolder/<day>.gbk into a new file beside
// the site database and, only when that succeeded and nobody is attached to
// the site database any more, renames the new file over it. Any failure
// leaves the site database as it was. RestoreInProgress drops back to 0
// when the run ends, however it ends.
//
// Both raise on failure, with the engine's message. Threads: a runner and
// its progress sink are used on one thread (the console's main thread),
// which the run blocks for its whole length.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "appserver/db/DatabaseCredentials.h"
#include "appserver/db/values/DatabaseServices.h"
#include "backup/BackupDate.h"
#include "backup/BackupFolder.h"
#include "backup/BackupHome.h"

namespace ss::backup {

// Longest backup folder the runner takes from the settings file, in bytes
// of the ANSI code page.
inline constexpr std::size_t kMaxBackupFolderLength = 250;
// How long a restore waits after raising RestoreInProgress before it
// touches the database: longer than the objects' watch interval.
inline constexpr std::chrono::milliseconds kRestoreGrace{3000};
// Pause before the window closes at the end of a run.
inline constexpr std::chrono::milliseconds kCloseDelay{100};
// Gauge range.
inline constexpr int kGaugeFull = 100;

// Where a run shows how far it got.
class IBackupProgress {
 public:
  virtual ~IBackupProgress() = default;
  // position 0 to kGaugeFull.
  virtual void SetProgress(int position) = 0;
};

struct TBackupRunnerSettings {
  std::string ProgramFolder;  // serverSet.ini and data/rivoredaz.fdb are here
  std::function<appserver::TDatabaseCredentials()> ReadCredentials = appserver::ReadDatabaseCredentials;
  // The services for the credentials; the engine's own by default.
  std::function<std::unique_ptr<appserver::IDatabaseServices>(const appserver::TDatabaseCredentials&)> MakeServices;
  // Where backups go when no folder is stored.
  TBackupHome Home = TBackupHome::BesideDatabase;
  TClock Clock = LocalTimeNow;
  std::chrono::milliseconds RestoreGrace = kRestoreGrace;
  std::chrono::milliseconds CloseDelay = kCloseDelay;
  // How the run waits (blocking the calling thread); tests may shorten it.
  std::function<void(std::chrono::milliseconds)> Wait;
  // Called at every step of the engine's work (a watchdog's keep-alive
  // while the run blocks the loop it watches); empty: nothing.
  std::function<void()> KeepAlive;
};

// What a backup did.
struct TBackupOutcome {
  std::string File;          // the full path of the backup file written
  std::uint64_t Size = 0;    // its size in bytes
  TTrimResult Housekeeping;  // the old backup removed, and how many are kept
};

// The folder backups go to when none is stored: DefaultBackupFolder of
// settings' Home, the site database located through its ReadCredentials
// (which may raise).
std::string DefaultBackupFolder(const TBackupRunnerSettings& settings);

class TBackupRunner {
 public:
  TBackupRunner(TBackupRunnerSettings settings, IBackupProgress& progress);

  const std::string& BackupFolder() const { return FBackupFolder; }
  const std::string& BackupFileName() const { return FBackupFileName; }
  // True when no folder was stored and BackupFolder is the default.
  bool DefaultFolder() const { return FDefaultFolder; }
  TBackupOutcome RunBackup();
  // day: "yymmdd". Returns the full path of the backup file read.
  std::string RunRestore(const std::string& day);

 private:
  std::string BackupPath(const std::string& fileName) const;
  // The services, and in database the file the runs work on: the
  // credentials' database when set, else the site database.
  std::unique_ptr<appserver::IDatabaseServices> MakeServices(std::string& database) const;
  // Output callback that advances the gauge by one step per line, never
  // reaching full before the work has ended.
  appserver::TServiceOutput GaugeOutput();
  void Wait(std::chrono::milliseconds duration) const;
  void ReplaceDatabase(appserver::IDatabaseServices& services, const std::string& database,
                       const std::string& staging) const;

  TBackupRunnerSettings FSettings;
  IBackupProgress& FProgress;
  std::string FBackupFolder;
  std::string FBackupFileName;
  bool FDefaultFolder = false;
  int FPosition = 0;
};

}  // namespace ss::backup
