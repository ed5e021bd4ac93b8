// Where backups go when no backup folder is stored: a folder "backup" with
// the server's own state, never the root of the file system.
//
//   service (TBackupHome::ServiceState)    <state folder>/backup, the
//       service's state directory (var/lib/socketserver below the machine
//       root), which the service may write under its confinement;
//   desktop (TBackupHome::BesideDatabase)  <database folder>/backup, beside
//       the site database file (data/backup beside the program, or beside
//       the file that database= names).
//
// The runner creates the folder, and any missing parent, owner-only
// (kBackupFolderMode) when it is missing. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "appserver/db/DatabaseCredentials.h"

namespace ss::backup {

enum class TBackupHome { BesideDatabase, ServiceState };

inline constexpr const char* kDefaultBackupFolderName = "backup";
// Permissions of a backup folder the runner creates: backups hold the whole
// database, so only the server's own account may read them.
inline constexpr mode_t kBackupFolderMode = 0700;

// The default backup folder for home. programFolder and credentials locate
// the site database (SiteDatabaseFolder); ServiceState uses neither.
std::string DefaultBackupFolder(TBackupHome home, std::string_view programFolder,
                                const appserver::TDatabaseCredentials& credentials);

}  // namespace ss::backup
