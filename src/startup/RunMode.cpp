/*
 * Chooses the run mode with two checks: whether any argument is an install switch, and whether the
 * installed service's configured account matches the current user. Both checks compare text
 * without regard to ASCII case.
 */
#include "startup/RunMode.h"

#include <string_view>

#include "platform/service/ServiceConfig.h"
#include "platform/sys/UserName.h"
#include "startup/SocketService.h"

namespace ss::startup {
namespace {

// The account name the service manager uses for the local system account.
constexpr const char* kLocalSystemName = "LocalSystem";

// Only a-z are folded. Every other byte, including each byte of a multibyte UTF-8 character, must
// match exactly.
char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

bool IsInstallSwitch(std::string_view argument) {
  // An empty argument is refused here, before remove_prefix, which needs at least one character.
  if (argument.empty() || (argument[0] != '-' && argument[0] != '/' && argument[0] != '\\')) return false;
  argument.remove_prefix(1);
  return SameText(argument, "INSTALL") || SameText(argument, "UNINSTALL");
}

}  // namespace

bool InstallSwitchGiven(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (IsInstallSwitch(argument)) return true;
  }
  return false;
}

bool SameAccount(const std::string& configuredAccount, const std::string& userName) {
  // "localsystem" in any case becomes "SYSTEM", so a process running as "system" matches.
  const std::string account = SameText(configuredAccount, kLocalSystemName) ? "SYSTEM" : configuredAccount;
  return SameText(account, userName);
}

bool IsServiceAccount() {
  const std::optional<service::TServiceConfig> config = service::QueryServiceConfig(kServiceName);
  // When the query yields nothing, the process counts as not being the service account.
  if (!config) return false;
  return SameAccount(config->ServiceStartName, sys::GetUserName());
}

}  // namespace ss::startup
