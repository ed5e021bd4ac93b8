#include "backup/BackupFolder.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/base/Errors.h"
#include "platform/text/Text.h"

namespace ss::backup {
namespace {

std::string PathIn(const std::string& folder, const std::string& name) {
  return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

class TDirectory {
 public:
  explicit TDirectory(const std::string& folder) : FHandle(::opendir(folder.c_str())) {
    if (FHandle == nullptr)
      throw EError(text::Format("Cannot list the backup folder %s: %s", folder.c_str(), std::strerror(errno)));
  }
  ~TDirectory() { ::closedir(FHandle); }
  TDirectory(const TDirectory&) = delete;
  TDirectory& operator=(const TDirectory&) = delete;
  DIR* Get() const { return FHandle; }

 private:
  DIR* FHandle;
};

}  // namespace

std::vector<std::string> BackupFolderFiles(const std::string& folder) {
  TDirectory directory(folder);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(directory.Get());
    if (entry == nullptr) {
      if (errno != 0)
        throw EError(text::Format("Cannot list the backup folder %s: %s", folder.c_str(), std::strerror(errno)));
      break;
    }
    const std::string name = entry->d_name;
    if (name.empty() || name.front() == '.') continue;  // hidden, and "." and ".."
    struct stat info;
    if (::stat(PathIn(folder, name).c_str(), &info) != 0) continue;  // gone meanwhile, or a dangling link
    if (!S_ISREG(info.st_mode)) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const int order = text::CompareNoCase(a, b);
    return order != 0 ? order < 0 : a < b;
  });
  return names;
}

std::optional<std::string> TrimBackupFolder(const std::string& folder, std::size_t maxFiles) {
  const std::vector<std::string> names = BackupFolderFiles(folder);
  if (names.size() <= maxFiles) return std::nullopt;
  const std::string path = PathIn(folder, names.front());
  if (::unlink(path.c_str()) != 0)
    throw EError(text::Format("Cannot delete the old backup file %s: %s", path.c_str(), std::strerror(errno)));
  return names.front();
}

}  // namespace ss::backup
