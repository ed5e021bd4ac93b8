/*
 * Locates the executable and the machine-wide state. ExecutablePath reads /proc/self/exe.
 * MachineRoot, MachinePath and StateFolder build paths from SOCKETSERVER_SYSROOT, read on each
 * call. MakeFolders creates each prefix of a path and then checks that the whole path is a folder.
 */
#include "platform/sys/ProcessPaths.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"

namespace ss::sys {
namespace {

constexpr const char* kRootVariable = "SOCKETSERVER_SYSROOT";
// The service's state directory, relative to the machine root.
constexpr const char* kStateFolder = "var/lib/socketserver";

}  // namespace

std::string ExecutablePath() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) throw EError(std::string("Cannot find the program's own path: ") + std::strerror(errno));
    // readlink truncates without notice, so a length equal to the buffer size may be cut off; in
    // that case the buffer doubles and the read repeats.
    if (static_cast<std::size_t>(length) < buffer.size())
      return std::string(buffer.data(), static_cast<std::size_t>(length));
    buffer.resize(buffer.size() * 2);
  }
}

std::string ProgramFolder() { return base::FolderOf(ExecutablePath()); }

std::string MachineRoot() {
  const char* variable = std::getenv(kRootVariable);
  // An unset or empty variable gives "/", and "/srv/root" becomes "/srv/root/", so MachinePath
  // only has to append.
  std::string root = variable != nullptr && *variable != '\0' ? variable : "/";
  if (root.back() != '/') root.push_back('/');
  return root;
}

std::string MachinePath(std::string_view relative) { return MachineRoot() + std::string(relative); }

std::string StateFolder() { return MachinePath(kStateFolder); }

bool MakeFolders(const std::string& folder, unsigned mode) {
  // Starting the search at 1 skips the leading "/" of an absolute path; an existing part (EEXIST)
  // is accepted.
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (!part.empty() && ::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  // A file of that name is no folder.
  struct stat info;
  // mkdir reports an existing file only as EEXIST, so this stat catches a path that names a
  // non-folder.
  if (::stat(folder.c_str(), &info) != 0) return false;
  if (!S_ISDIR(info.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

}  // namespace ss::sys
