#include "backup/BackupFolder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/base/Errors.h"
#include "platform/base/Fd.h"
#include "platform/base/Strings.h"
#include "platform/text/Text.h"

namespace ss::backup {
namespace {

[[noreturn]] void ThrowCannotList(const std::string& folder, int error) {
  throw EError(text::Format("Cannot list the backup folder %s: %s", folder.c_str(), std::strerror(error)));
}

// An open backup folder: its descriptor, through which its entries are
// judged and deleted, so that every name is looked up in the folder listed.
class TBackupDirectory {
 public:
  explicit TBackupDirectory(const std::string& folder) : FFolder(folder) {
    base::TFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) ThrowCannotList(folder, errno);
    FHandle = ::fdopendir(fd.Get());
    if (FHandle == nullptr) ThrowCannotList(folder, errno);
    fd.Release();  // closed with the listing
  }
  ~TBackupDirectory() { ::closedir(FHandle); }
  TBackupDirectory(const TBackupDirectory&) = delete;
  TBackupDirectory& operator=(const TBackupDirectory&) = delete;

  std::vector<TBackupFile> Backups() {
    std::vector<TBackupFile> backups;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(FHandle);
      if (entry == nullptr) {
        if (errno != 0) ThrowCannotList(FFolder, errno);
        break;
      }
      const std::optional<TLocalTime> day = BackupFileDay(entry->d_name);
      if (!day) continue;  // not a backup's name: hidden files, "." and ".." among them
      struct stat info;
      // The entry itself: a link named like a backup is not one.
      if (::fstatat(::dirfd(FHandle), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
      if (!S_ISREG(info.st_mode)) continue;
      backups.push_back({entry->d_name, *day});
    }
    std::sort(backups.begin(), backups.end(), [](const TBackupFile& a, const TBackupFile& b) {
      if (EarlierDay(a.Day, b.Day)) return true;
      if (EarlierDay(b.Day, a.Day)) return false;
      return a.Name < b.Name;
    });
    return backups;
  }

  void Delete(const std::string& name) {
    // Without AT_REMOVEDIR a folder put in the file's place is refused; a
    // link put there goes, and what it points to stays.
    if (::unlinkat(::dirfd(FHandle), name.c_str(), 0) != 0) {
      const std::string path = base::PathIn(FFolder, name);
      throw EError(text::Format("Cannot delete the old backup file %s: %s", path.c_str(), std::strerror(errno)));
    }
  }

 private:
  std::string FFolder;
  DIR* FHandle = nullptr;
};

}  // namespace

std::vector<TBackupFile> ListBackups(const std::string& folder) { return TBackupDirectory(folder).Backups(); }

TTrimResult TrimBackupFolder(const std::string& folder, const std::string& keep, std::size_t maxBackups) {
  TBackupDirectory directory(folder);
  const std::vector<TBackupFile> backups = directory.Backups();
  TTrimResult result;
  result.Kept = backups.size();
  if (backups.size() <= maxBackups) return result;
  const auto oldest =
      std::find_if(backups.begin(), backups.end(), [&](const TBackupFile& backup) { return backup.Name != keep; });
  if (oldest == backups.end()) return result;
  directory.Delete(oldest->Name);
  result.Removed = oldest->Name;
  --result.Kept;
  return result;
}

}  // namespace ss::backup
