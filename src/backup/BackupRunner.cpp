#include "backup/BackupRunner.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "appserver/db/fb/FbServices.h"
#include "appserver/db/RestoreFlag.h"
#include "appserver/db/SiteDatabase.h"
#include "backup/BackupFolder.h"
#include "backup/BackupSettings.h"
#include "platform/base/Errors.h"
#include "platform/ini/ProfileText.h"
#include "platform/text/Text.h"

namespace ss::backup {
namespace {

// Suffix of the file a restore builds beside the site database before it
// takes the database's place.
constexpr const char* kStagingSuffix = ".restoring";
// Permissions of a backup folder the runner creates: backups hold the whole
// database.
constexpr mode_t kFolderMode = 0750;

// RestoreInProgress is 1 for the object's life. Raised through the gate, so
// that no object's connection attaches from then until it drops.
class TRestoreFlagRaised {
 public:
  TRestoreFlagRaised() { appserver::SetRestoreInProgress(true); }
  ~TRestoreFlagRaised() { appserver::SetRestoreInProgress(false); }
  TRestoreFlagRaised(const TRestoreFlagRaised&) = delete;
  TRestoreFlagRaised& operator=(const TRestoreFlagRaised&) = delete;
};

bool Exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

bool IsDayText(const std::string& day) {
  if (day.size() != 6) return false;
  for (const char c : day)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

TBackupRunner::TBackupRunner(TBackupRunnerSettings settings, IBackupProgress& progress)
    : FSettings(std::move(settings)), FProgress(progress) {
  // The folder as the operator stored it, cut to its first 250 bytes.
  std::string folder = text::Utf8ToAnsi(TBackupSettings(FSettings.ProgramFolder).Folder());
  folder.resize(ini::CutPoint(folder, kMaxBackupFolderLength, text::AnsiCodePage()));
  FBackupFolder = text::AnsiToUtf8(folder);
  // One level only; an existing folder, an empty name or any other failure
  // is left for the backup itself to meet.
  if (!FBackupFolder.empty()) ::mkdir(FBackupFolder.c_str(), kFolderMode);
  FBackupFileName = backup::BackupFileName(FSettings.Clock());
  FProgress.SetProgress(0);
}

std::string TBackupRunner::BackupPath(const std::string& fileName) const {
  // An empty folder gives "/<file>", the root of the file system.
  if (!FBackupFolder.empty() && FBackupFolder.back() == '/') return FBackupFolder + fileName;
  return FBackupFolder + "/" + fileName;
}

std::unique_ptr<appserver::IDatabaseServices> TBackupRunner::MakeServices(std::string& database) const {
  const appserver::TDatabaseCredentials credentials = FSettings.ReadCredentials();
  if (!credentials.Database.empty() && credentials.Database.front() != '/' &&
      credentials.Database.find(':') != std::string::npos)
    throw EError(text::Format("Backup and restore work only on a database file of this machine, not on %s",
                              credentials.Database.c_str()));
  database =
      credentials.Database.empty() ? appserver::SiteDatabasePath(FSettings.ProgramFolder) : credentials.Database;
  if (FSettings.MakeServices) return FSettings.MakeServices(credentials);
  return std::make_unique<appserver::fb::TFbServices>(credentials.UserName, credentials.Password);
}

appserver::TServiceOutput TBackupRunner::GaugeOutput() {
  return [this](std::string_view) {
    if (FPosition < kGaugeFull - 1) FProgress.SetProgress(++FPosition);
  };
}

void TBackupRunner::Wait(std::chrono::milliseconds duration) const {
  if (duration.count() <= 0) return;
  if (FSettings.Wait) FSettings.Wait(duration);
  else std::this_thread::sleep_for(duration);
}

std::string TBackupRunner::RunBackup() {
  std::string database;
  const std::unique_ptr<appserver::IDatabaseServices> services = MakeServices(database);
  const std::string file = BackupPath(FBackupFileName);
  services->Backup(database, file, GaugeOutput());
  FProgress.SetProgress(kGaugeFull);
  if (!FBackupFolder.empty()) TrimBackupFolder(FBackupFolder);
  Wait(FSettings.CloseDelay);
  return file;
}

std::string TBackupRunner::RunRestore(const std::string& day) {
  if (!IsDayText(day)) throw EError(text::Format("'%s' is not a day of the form yymmdd", day.c_str()));
  TRestoreFlagRaised flag;
  Wait(FSettings.RestoreGrace);

  std::string database;
  const std::unique_ptr<appserver::IDatabaseServices> services = MakeServices(database);
  const std::string file = BackupPath(BackupFileNameOfDay(day));
  const std::string staging = database + kStagingSuffix;
  ::unlink(staging.c_str());  // left by a run that did not end
  try {
    services->Restore(file, staging, GaugeOutput());
    ReplaceDatabase(*services, database, staging);
  } catch (...) {
    ::unlink(staging.c_str());
    throw;
  }
  FProgress.SetProgress(kGaugeFull);
  Wait(FSettings.CloseDelay);
  return file;
}

void TBackupRunner::ReplaceDatabase(appserver::IDatabaseServices& services, const std::string& database,
                                    const std::string& staging) const {
  // Shutting the old database down fails while anyone is still attached,
  // and keeps everyone out until the new file has taken its place.
  const bool existing = Exists(database);
  if (existing) services.ShutDown(database);
  if (::rename(staging.c_str(), database.c_str()) != 0) {
    const int error = errno;
    if (existing) services.BringOnline(database);
    throw EError(text::Format("Cannot put the restored database in place of %s: %s", database.c_str(),
                              std::strerror(error)));
  }
}

}  // namespace ss::backup
