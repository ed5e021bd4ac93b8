// The start-with-login entry of the program: the Run value "duzivoridad"
// under HKEY_LOCAL_MACHINE "\Software\Microsoft\Windows\CurrentVersion\Run"
// holding the executable's full path, and beside it the XDG autostart entry
// etc/xdg/autostart/duzivoridad.desktop under the machine root, which is
// what a Linux desktop session reads at log-in.
//
// Main thread (the console's "开机自动运行" item); no Qt here.
#pragma once

#include <string>
#include <string_view>

namespace ss::console {

inline constexpr const char* kRunKey = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* kRunValue = "duzivoridad";

// Creates or opens the Run key, writes the value, then writes the autostart
// entry. Raises the registry's error ("Failed to create key %s", "Failed to
// set data for '%s'") or "Cannot write the autostart entry %s: %s".
void WriteAutoStart(const std::string& executablePath);
// Deletes the Run value and the autostart entry. Silent when the key cannot
// be opened or either is missing.
void DeleteAutoStart();

// The autostart entry's path under the machine root.
std::string AutoStartEntryPath();
// The entry's text for executablePath.
std::string AutoStartEntryText(const std::string& executablePath);
// executablePath as one argument of a desktop entry's Exec line: quoted when
// it holds a blank or a reserved character, with '"', '`', '$' and '\'
// escaped inside the quotes, and '%' doubled.
std::string ExecArgument(std::string_view executablePath);

}  // namespace ss::console
