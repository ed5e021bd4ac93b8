#include "platform/sys/ProcessPaths.h"

#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"

namespace ss::sys {
namespace {

constexpr const char* kRootVariable = "SOCKETSERVER_SYSROOT";

}  // namespace

std::string ExecutablePath() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) throw EError(std::string("Cannot find the program's own path: ") + std::strerror(errno));
    if (static_cast<std::size_t>(length) < buffer.size())
      return std::string(buffer.data(), static_cast<std::size_t>(length));
    buffer.resize(buffer.size() * 2);
  }
}

std::string ProgramFolder() { return base::FolderOf(ExecutablePath()); }

std::string MachineRoot() {
  const char* variable = std::getenv(kRootVariable);
  std::string root = variable != nullptr && *variable != '\0' ? variable : "/";
  if (root.back() != '/') root.push_back('/');
  return root;
}

std::string MachinePath(std::string_view relative) { return MachineRoot() + std::string(relative); }

}  // namespace ss::sys
