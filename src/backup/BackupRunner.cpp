#include "backup/BackupRunner.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "appserver/db/fb/FbServices.h"
#include "appserver/db/RestoreFlag.h"
#include "appserver/db/SiteDatabase.h"
#include "backup/BackupFolder.h"
#include "backup/BackupSettings.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/ini/ProfileText.h"
#include "platform/sys/ProcessPaths.h"
#include "platform/text/Text.h"

namespace ss::backup {
namespace {

// Suffix of the file a restore builds beside the site database before it
// takes the database's place.
constexpr const char* kStagingSuffix = ".restoring";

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

bool IsDayText(const std::string& day) { return BackupFileDay(BackupFileNameOfDay(day)).has_value(); }

// True when folder is, or leads through links to, the root of the file
// system. A folder that cannot be resolved (missing) is not the root.
bool IsRootFolder(const std::string& folder) {
  char* resolved = ::realpath(folder.c_str(), nullptr);
  if (resolved == nullptr) return false;
  const bool root = std::strcmp(resolved, "/") == 0;
  std::free(resolved);
  return root;
}

std::uint64_t FileSize(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0)
    throw EError(text::Format("The backup file %s is missing after the backup: %s", path.c_str(),
                              std::strerror(errno)));
  return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace

std::string DefaultBackupFolder(const TBackupRunnerSettings& settings) {
  // The service's state folder does not depend on where the database is.
  if (settings.Home == TBackupHome::ServiceState) return DefaultBackupFolder(settings.Home, settings.ProgramFolder, {});
  return DefaultBackupFolder(settings.Home, settings.ProgramFolder, settings.ReadCredentials());
}

TBackupRunner::TBackupRunner(TBackupRunnerSettings settings, IBackupProgress& progress)
    : FSettings(std::move(settings)), FProgress(progress) {
  // The folder as the operator stored it, cut to its first 250 bytes.
  std::string folder = text::Utf8ToAnsi(TBackupSettings(FSettings.ProgramFolder).Folder());
  folder.resize(ini::CutPoint(folder, kMaxBackupFolderLength, text::AnsiCodePage()));
  FBackupFolder = text::AnsiToUtf8(folder);
  // Failures to create the folder (it exists, a parent is missing, no right)
  // are left for the backup itself to meet.
  if (FBackupFolder.empty()) {
    FBackupFolder = DefaultBackupFolder(FSettings);
    FDefaultFolder = true;
    sys::MakeFolders(FBackupFolder, kBackupFolderMode);
  } else {
    ::mkdir(FBackupFolder.c_str(), kBackupFolderMode);  // one level, as the operator chose it
  }
  FBackupFileName = backup::BackupFileName(FSettings.Clock());
  FProgress.SetProgress(0);
}

std::string TBackupRunner::BackupPath(const std::string& fileName) const {
  return base::PathIn(FBackupFolder, fileName);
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
    if (FSettings.KeepAlive) FSettings.KeepAlive();
    if (FPosition < kGaugeFull - 1) FProgress.SetProgress(++FPosition);
  };
}

void TBackupRunner::Wait(std::chrono::milliseconds duration) const {
  if (duration.count() <= 0) return;
  if (FSettings.Wait) FSettings.Wait(duration);
  else std::this_thread::sleep_for(duration);
}

TBackupOutcome TBackupRunner::RunBackup() {
  // A copy of the whole database is not left in the root of the system.
  if (IsRootFolder(FBackupFolder))
    throw EError(text::Format("The backup folder %s is the root of the file system: choose another folder for "
                              "the backups",
                              FBackupFolder.c_str()));
  std::string database;
  const std::unique_ptr<appserver::IDatabaseServices> services = MakeServices(database);
  TBackupOutcome outcome;
  outcome.File = BackupPath(FBackupFileName);
  services->Backup(database, outcome.File, GaugeOutput());
  FProgress.SetProgress(kGaugeFull);
  outcome.Size = FileSize(outcome.File);
  outcome.Housekeeping = TrimBackupFolder(FBackupFolder, FBackupFileName);
  Wait(FSettings.CloseDelay);
  return outcome;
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
