// The two questions the start-up sequence asks to choose the run mode.
// Any thread.
#pragma once

#include <string>
#include <vector>

namespace ss::startup {

// True when an argument is one of '-', '/', '\' followed by exactly
// "INSTALL" or "UNINSTALL", letters compared without regard to case
// ("/install", "-UnInstall"; not "/installnow", not a bare "INSTALL").
bool InstallSwitchGiven(const std::vector<std::string>& arguments);

// True when the service "SocketServer" is installed and its configured
// account is the account this process runs as.
bool IsServiceAccount();
// The comparison IsServiceAccount makes: the configured account ("LocalSystem"
// read as "SYSTEM") equals the user name, letters A to Z compared without
// regard to case; no domain or ".\" prefix is taken off.
bool SameAccount(const std::string& configuredAccount, const std::string& userName);

}  // namespace ss::startup
