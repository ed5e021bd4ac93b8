/*
 * Builds paths from SOCKETSERVER_SYSROOT, which is read on each call with trailing slashes
 * removed. An unset variable yields "", so paths start at "/". MakeFolders creates each prefix of
 * a path in turn and accepts any that already exist.
 */
#include "platform/sys/MachineRoot.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace ss::sys {

std::string MachineRoot() {
  const char* root = std::getenv("SOCKETSERVER_SYSROOT");
  std::string text = root != nullptr ? root : "";
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::string MachinePath(std::string_view relative) {
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  // With root "/tmp/r/" and relative "//etc/x", the result is "/tmp/r/etc/x".
  return MachineRoot() + "/" + std::string(relative);
}

bool MakeFolders(const std::string& folder, unsigned mode) {
  for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (!part.empty() && ::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

}  // namespace ss::sys
