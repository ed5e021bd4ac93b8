// Where this process and the machine's state are on disk.
//
// The machine root is the folder that stands for "/" for everything the
// server keeps machine-wide (the registry hives, the database settings file,
// the service units): $SOCKETSERVER_SYSROOT when set and not empty, "/"
// otherwise, so tests and private installations keep their state apart.
// This is the one place that reads the variable.
//
// Any thread; the results are read afresh on each call.
#pragma once

#include <string>
#include <string_view>

namespace ss::sys {

// The running executable's full path (/proc/self/exe). Raises EError when it
// cannot be read.
std::string ExecutablePath();
// The folder of the running executable, without a trailing separator.
// Raises EError when the executable's path cannot be read.
std::string ProgramFolder();

// The machine root, always ending in "/" ("/" by default).
std::string MachineRoot();
// relative (no leading "/") below the machine root: MachinePath("etc/x.conf").
std::string MachinePath(std::string_view relative);

// The folder of the server's own state below the machine root (the
// service's state directory): <machine root>var/lib/socketserver, without a
// trailing separator.
std::string StateFolder();

// Creates folder and its missing parents with mode (as mkdir -p). False
// with errno set when a part cannot be made or folder names a file
// (ENOTDIR).
bool MakeFolders(const std::string& folder, unsigned mode);

}  // namespace ss::sys
