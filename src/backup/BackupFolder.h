// The backup folder's housekeeping. A backup is a regular file of the
// folder whose name is a backup's name (BackupFileDay: "yymmdd.gbk", the
// extension in any case); nothing else in the folder is counted or touched:
// the operator's own files, hidden files, sub-folders and symbolic links
// (also a link named like a backup) stay as they are, whatever their names.
// After a backup, when the folder holds more than 30 backups, the oldest by
// the day in its name is deleted, one per run, never the file just written.
//
// Pure functions over the file system; any thread. The folder is read
// afresh on each call; a file that goes or changes meanwhile is judged as
// it is found when it is deleted (a link put in a backup's place is removed,
// never what it points to).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "backup/BackupDate.h"

namespace ss::backup {

inline constexpr std::size_t kMaxBackupFiles = 30;

struct TBackupFile {
  std::string Name;  // "yymmdd.gbk" as found in the folder
  TLocalTime Day;    // the day the name stands for
};

// The folder's backups, oldest first: by day, names of the same day (such
// as 240315.gbk and 240315.GBK) by their bytes. Raises EError "Cannot list
// the backup folder %s: %s" when the folder cannot be read.
std::vector<TBackupFile> ListBackups(const std::string& folder);

struct TTrimResult {
  std::optional<std::string> Removed;  // the name of the backup deleted, if any
  std::size_t Kept = 0;                // backups left in the folder
};

// Deletes the oldest backup other than the file named keep (the backup just
// written) when the folder holds more than maxBackups backups; at most one
// per call. Raises EError when the folder cannot be read or the file cannot
// be deleted.
TTrimResult TrimBackupFolder(const std::string& folder, const std::string& keep,
                             std::size_t maxBackups = kMaxBackupFiles);

}  // namespace ss::backup
