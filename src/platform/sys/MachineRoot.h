// The machine root: the folder under which the program keeps what an
// operating system keeps machine-wide (lock files of named objects,
// start-with-login entries, ...). It is $SOCKETSERVER_SYSROOT, "/" when the
// variable is unset or empty, so tests and trial runs never touch the real
// machine. Read on every call (tests change it between cases). Any thread.
#pragma once

#include <string>
#include <string_view>

namespace ss::sys {

// The machine root, without a trailing "/" ("" for the real root).
std::string MachineRoot();
// relative (no leading "/") below the machine root: "<root>/<relative>".
std::string MachinePath(std::string_view relative);
// Creates folder and its missing parents with mode (as mkdir -p). False
// with errno set when a part cannot be made.
bool MakeFolders(const std::string& folder, unsigned mode);

}  // namespace ss::sys
