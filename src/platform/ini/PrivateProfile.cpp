#include "platform/ini/PrivateProfile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/base/Fd.h"
#include "platform/base/ReplaceFile.h"
#include "platform/base/Strings.h"
#include "platform/ini/ProfileText.h"
#include "platform/text/Text.h"

namespace ss::ini {
namespace {

constexpr mode_t kNewFileMode = 0644;

// Reads the whole file into text; false with errno set when it cannot be
// opened or read to its end.
bool ReadWholeFile(const std::string& fileName, std::string& text) {
  text.clear();
  base::TFd fd(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  char buffer[16384];
  for (;;) {
    const ssize_t count = ::read(fd.Get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      const int error = errno;
      fd.Reset();  // errno must survive the close
      errno = error;
      return false;
    }
    if (count == 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  return true;
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

using base::IsBlank;

// The file fileName stands for: symbolic links are followed (an installed
// program's folder links its settings file into the state folder, where the
// program may write), so a write replaces the link's target and the link
// stays. A name that is no link is itself.
std::string LinkTarget(const std::string& fileName) {
  constexpr int kMaxLinks = 8;
  std::string path = fileName;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    char target[4096];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof target) break;
    const std::string next(target, static_cast<std::size_t>(length));
    path = next[0] == '/' ? next : base::FolderOf(path) + "/" + next;
  }
  return path;
}

}  // namespace

DWORD GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view defaultValue,
                              char* buffer, DWORD size, const std::string& fileName) {
  if (!buffer || size == 0) return 0;
  const std::uint32_t codePage = text::AnsiCodePage();
  std::string content;
  if (!ReadWholeFile(fileName, content)) content.clear();  // missing or unreadable: no keys
  const TProfileText profile(content, codePage);
  std::string value;
  if (const auto found = profile.Find(section, key)) {
    value = *found;
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
  } else {
    while (!defaultValue.empty() && IsBlank(defaultValue.back())) defaultValue.remove_suffix(1);
    value = defaultValue;
  }
  const std::size_t length = CutPoint(value, size - 1, codePage);
  std::memcpy(buffer, value.data(), length);
  buffer[length] = '\0';
  return static_cast<DWORD>(length);
}

bool WritePrivateProfileString(std::string_view section, std::optional<std::string_view> key,
                               std::optional<std::string_view> value, const std::string& fileName) {
  if (HasLineBreak(section) || (key && HasLineBreak(*key)) || (value && HasLineBreak(*value))) {
    errno = EINVAL;
    return false;
  }
  mode_t mode = kNewFileMode;
  struct stat info;
  if (::stat(fileName.c_str(), &info) == 0) {
    // A read-only file is refused, whoever asks.
    if ((info.st_mode & 0222) == 0 || ::faccessat(AT_FDCWD, fileName.c_str(), W_OK, AT_EACCESS) != 0) {
      errno = EACCES;
      return false;
    }
    mode = info.st_mode & 07777;
  } else if (errno != ENOENT) {
    return false;
  }
  std::string before;
  if (!ReadWholeFile(fileName, before) && errno != ENOENT) return false;  // never replace what could not be read
  TProfileText profile(before, text::AnsiCodePage());
  if (!key) profile.RemoveSection(section);
  else if (!value) profile.RemoveKey(section, *key);
  else profile.Set(section, *key, *value);
  return base::ReplaceFile(LinkTarget(fileName), profile.Text(), mode);
}

}  // namespace ss::ini
