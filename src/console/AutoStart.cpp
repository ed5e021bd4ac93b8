/*
 * Records start-at-login in two places: a registry Run value that holds the executable path, and
 * an XDG desktop entry file under the machine root whose Exec line names the same path.
 * WriteAutoStart writes the registry value first, then creates the autostart folder and replaces
 * the entry file. DeleteAutoStart removes both and ignores any failure. ExecArgument escapes the
 * path for the Exec line, and AutoStartEntryText places it among the entry's fixed keys.
 */
#include "console/AutoStart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/ConsoleTexts.h"
#include "platform/base/Errors.h"
#include "platform/base/ReplaceFile.h"
#include "platform/registry/Registry.h"
#include "platform/sys/ProcessPaths.h"
#include "platform/text/Text.h"

namespace ss::console {
namespace {

// The folder is relative; MachinePath places it under the machine root, both for the entry and for
// the folder created before writing it.
constexpr const char* kAutoStartFolder = "etc/xdg/autostart";

[[noreturn]] void RaiseEntryError(const std::string& path, int error) {
  throw EError(text::Format("Cannot write the autostart entry %s: %s", path.c_str(), std::strerror(error)));
}

}  // namespace

std::string AutoStartEntryPath() {
  return sys::MachinePath(std::string(kAutoStartFolder) + "/" + kRunValue + ".desktop");
}

std::string ExecArgument(std::string_view executablePath) {
  // Any blank or listed character forces quoting, so "/opt/my app/run" becomes "\"/opt/my
  // app/run\"", while "/usr/bin/run" is returned unchanged.
  const bool quote = executablePath.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string_view::npos;
  std::string argument = quote ? "\"" : "";
  for (const char c : executablePath) {
    // Escaping only happens inside quotes. "/a$b" is quoted because of '$' and comes out as
    // "\"/a\\$b\"".
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) argument += '\\';
    argument += c;
    // '%' is doubled whether or not the path is quoted, so "/opt/100%/x" gives "/opt/100%%/x".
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

// The registry value is written before the file. If the folder or file step throws, the registry
// value stays written.
void WriteAutoStart(const std::string& executablePath) {
  registry::TRegistry reg;
  reg.SetRootKey(registry::HKEY_LOCAL_MACHINE);
  // Passing true lets OpenKey create the Run key when it is missing.
  if (!reg.OpenKey(kRunKey, true)) throw EError(text::Format("Failed to create key %s", kRunKey));
  reg.WriteString(kRunValue, executablePath);
  const std::string folder = sys::MachinePath(kAutoStartFolder);
  // The folder is created with mode 0755, but a failure is reported with the entry's path rather
  // than the folder's.
  if (!sys::MakeFolders(folder, 0755)) RaiseEntryError(AutoStartEntryPath(), errno);
  if (!base::ReplaceFile(AutoStartEntryPath(), AutoStartEntryText(executablePath), 0644))
    RaiseEntryError(AutoStartEntryPath(), errno);
}

void DeleteAutoStart() {
  registry::TRegistry reg;
  reg.SetRootKey(registry::HKEY_LOCAL_MACHINE);
  // The value is deleted only when the key opens. The unlink result is ignored, so a missing entry
  // file is silent.
  if (reg.OpenKey(kRunKey, false)) reg.DeleteValue(kRunValue);
  ::unlink(AutoStartEntryPath().c_str());
}

}  // namespace ss::console
