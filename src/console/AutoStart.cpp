#include "console/AutoStart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/ConsoleTexts.h"
#include "platform/base/Errors.h"
#include "platform/registry/Registry.h"
#include "platform/sys/ProcessPaths.h"
#include "platform/text/Text.h"

namespace ss::console {
namespace {

constexpr const char* kAutoStartFolder = "etc/xdg/autostart";

[[noreturn]] void RaiseEntryError(const std::string& path, int error) {
  throw EError(text::Format("Cannot write the autostart entry %s: %s", path.c_str(), std::strerror(error)));
}

// Writes text to a new file beside path and renames it over path, so a
// reader never sees half an entry.
void ReplaceFile(const std::string& path, const std::string& text) {
  const std::string fresh = path + ".new";
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) RaiseEntryError(path, errno);
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int error = errno;
  if (::close(fd) != 0 || !written) {
    ::unlink(fresh.c_str());
    RaiseEntryError(path, written ? errno : error);
  }
  if (::rename(fresh.c_str(), path.c_str()) != 0) {
    const int renameError = errno;
    ::unlink(fresh.c_str());
    RaiseEntryError(path, renameError);
  }
}

}  // namespace

std::string AutoStartEntryPath() {
  return sys::MachinePath(std::string(kAutoStartFolder) + "/" + kRunValue + ".desktop");
}

std::string ExecArgument(std::string_view executablePath) {
  const bool quote = executablePath.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string_view::npos;
  std::string argument = quote ? "\"" : "";
  for (const char c : executablePath) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) argument += '\\';
    argument += c;
    if (c == '%') argument += '%';
  }
  if (quote) argument += '"';
  return argument;
}

std::string AutoStartEntryText(const std::string& executablePath) {
  return std::string("[Desktop Entry]\n"
                     "Type=Application\n"
                     "Name=") +
         kCaption +
         "\n"
         "Exec=" +
         ExecArgument(executablePath) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

void WriteAutoStart(const std::string& executablePath) {
  registry::TRegistry reg;
  reg.SetRootKey(registry::HKEY_LOCAL_MACHINE);
  if (!reg.OpenKey(kRunKey, true)) throw EError(text::Format("Failed to create key %s", kRunKey));
  reg.WriteString(kRunValue, executablePath);
  const std::string folder = sys::MachinePath(kAutoStartFolder);
  if (!sys::MakeFolders(folder, 0755)) RaiseEntryError(AutoStartEntryPath(), errno);
  ReplaceFile(AutoStartEntryPath(), AutoStartEntryText(executablePath));
}

void DeleteAutoStart() {
  registry::TRegistry reg;
  reg.SetRootKey(registry::HKEY_LOCAL_MACHINE);
  if (reg.OpenKey(kRunKey, false)) reg.DeleteValue(kRunValue);
  ::unlink(AutoStartEntryPath().c_str());
}

}  // namespace ss::console
