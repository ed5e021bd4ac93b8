// The system accounts and the system manager as service installation needs
// them: the dedicated account the service runs under, the folders it owns,
// and the manager's reload after a unit changed.
//
// All of it acts on the real machine only when the machine root is "/"; under
// any other root (a test's) accounts are neither looked up nor created,
// ownership is left alone and the manager is not reloaded.
// Stateless; any thread may call (each call may run a system tool and wait
// for it, bounded).
#pragma once

#include <string>

#include "platform/service/ServiceTypes.h"

namespace ss::service {

// The account the service runs under in place of the local system account.
inline constexpr const char* kServiceAccount = "socketserver";

// Whether the machine root is the machine's own ("/").
bool IsMachineRootSystem();

// Whether name is a plain system account name ([a-z_][a-z0-9_-]*, at most 32).
bool IsValidAccountName(const std::string& name);

// Makes sure the account exists; when it is the dedicated account and missing,
// creates it as a system account with a group of its own (groupadd, useradd;
// no home, no login shell). NO_ERROR, or ERROR_INVALID_SERVICE_ACCOUNT when it
// neither exists nor could be created.
DWORD EnsureServiceAccount(const std::string& name, bool createWhenMissing);

// The mode of a folder the service writes to.
inline constexpr unsigned kServiceFolderMode = 0750;

// Makes the folder (and its parents) when missing, sets its mode to
// kServiceFolderMode and hands it (not its contents) to the account and its
// primary group. A Windows error code.
DWORD GiveFolderTo(const std::string& folder, const std::string& account);

// systemctl daemon-reload, when systemctl and a running systemd exist. False
// (with the reason in *why) when a reload was due and failed.
bool ReloadServiceManager(std::string* why);

// The tool by its name, in the folders the system keeps administration
// tools in; "" when it is in none of them.
std::string FindTool(const std::string& name);

// Runs a program with its arguments (no shell), waits at most timeoutMs; its
// exit code, or -1 when it could not run or did not end in time (then killed).
int RunTool(const std::string& program, const std::initializer_list<std::string>& arguments, int timeoutMs);

}  // namespace ss::service
