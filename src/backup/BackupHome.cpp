/*
 * Picks the parent folder for the given home and appends the "backup" folder name to it.
 */
#include "backup/BackupHome.h"

#include "appserver/db/SiteDatabase.h"
#include "platform/base/Strings.h"
#include "platform/sys/ProcessPaths.h"

namespace ss::backup {

std::string DefaultBackupFolder(TBackupHome home, std::string_view programFolder,
                                const appserver::TDatabaseCredentials& credentials) {
  // Only the chosen branch is evaluated, so for ServiceState the database folder is never looked
  // up.
  const std::string parent = home == TBackupHome::ServiceState
                                 ? sys::StateFolder()
                                 : appserver::SiteDatabaseFolder(programFolder, credentials);
  return base::PathIn(parent, kDefaultBackupFolderName);
}

}  // namespace ss::backup
