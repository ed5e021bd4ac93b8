// The backup folder's housekeeping: the folder keeps at most 30 files; a
// backup that leaves more deletes the one whose name sorts first (names
// compared without regard to case), one file per run. Only visible files
// count: sub-folders and hidden files (names starting with ".") are left
// out, whatever their names. Any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ss::backup {

inline constexpr std::size_t kMaxBackupFiles = 30;

// The names of the folder's visible files, sorted by name without regard to
// case. Raises EError "Cannot list the backup folder %s: %s" when the folder
// cannot be read.
std::vector<std::string> BackupFolderFiles(const std::string& folder);

// Deletes the first file of BackupFolderFiles when there are more than
// maxFiles; returns its name, or nullopt when nothing was deleted. Raises
// EError when the folder cannot be read or the file cannot be deleted.
std::optional<std::string> TrimBackupFolder(const std::string& folder, std::size_t maxFiles = kMaxBackupFiles);

}  // namespace ss::backup
