/*
 * Implements named mutexes as flock locks on files below the machine root. CreateMutex checks the
 * name, makes the lock folder, opens or creates the file and tries a non-blocking exclusive lock.
 * It reports the outcome as a numeric code in the handle. CloseHandle releases the lock by closing
 * the descriptor.
 */
#include "platform/sys/NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/ErrnoCode.h"
#include "platform/sys/ProcessPaths.h"

namespace ss::sys {
namespace {

constexpr const char* kLockFolder = "run/socketserver";
constexpr std::size_t kMaxNameLength = 200;

std::uint32_t CodeOfErrno(int error) { return base::SystemCodeOfErrno(error, ERROR_INVALID_NAME); }

}  // namespace

std::string MutexLockPath(std::string_view name) {
  return MachinePath(std::string(kLockFolder) + "/" + std::string(name) + ".lock");
}

TMutexHandle CreateMutex(std::string_view name) {
  TMutexHandle handle;
  // Rejecting "/", "." and ".." keeps the lock file directly inside the lock folder.
  if (name.empty() || name.size() > kMaxNameLength || name.find('/') != std::string_view::npos || name == "." ||
      name == "..") {
    handle.LastError = ERROR_INVALID_NAME;
    return handle;
  }
  if (!MakeFolders(MachinePath(kLockFolder), 0755)) {
    handle.LastError = CodeOfErrno(errno);
    return handle;
  }
  // Read access is all flock needs, so a lock file made by another account
  // (readable by all) still excludes this process.
  const std::string path = MutexLockPath(name);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    handle.LastError = CodeOfErrno(errno);
    return handle;
  }
  int result;
  // LOCK_NB makes a lock that another holder has fail at once with EWOULDBLOCK instead of waiting;
  // only EINTR is retried.
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int error = errno;
    ::close(fd);
    // The descriptor is already closed here, so every failed handle keeps Fd at -1.
    handle.LastError = error == EWOULDBLOCK ? ERROR_ALREADY_EXISTS : CodeOfErrno(error);
    return handle;
  }
  handle.Fd = fd;
  return handle;
}

void CloseHandle(TMutexHandle& handle) {
  if (handle.Fd >= 0) ::close(handle.Fd);
  // Resetting Fd to -1 means a second call closes nothing.
  handle.Fd = -1;
}

}  // namespace ss::sys
