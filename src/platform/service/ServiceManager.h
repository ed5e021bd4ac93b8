// The service control manager over systemd: open the manager, create, open,
// query the configuration of and delete a service.
//
// A service is the unit "<name>.service" in etc/systemd/system/ under the
// machine root; creating it writes the unit (Type=notify, the executable as
// ExecStart=, the display name as Description=, the account as User=, the
// right to listen below port 1024, systemd's hardening, the watchdog and a
// restart on failure) and, for automatic
// start, the multi-user.target.wants link that enabling makes. The local
// system account (no account given) is replaced by the dedicated account
// kServiceAccount, created when missing; only root would otherwise run it.
// On the machine's own root the manager reloads after every change (a failed
// reload is a warning on standard error: the change itself is done).
//
// Every call answers with a Windows error code (NO_ERROR on success) so the
// code above reports failures in the system's words (SysErrorMessage).
// Handles are plain values; any thread may use them, one call at a time each.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/service/ServiceConfig.h"
#include "platform/service/ServiceTypes.h"

namespace ss::service {

// WatchdogSec= of the unit: the longest the main loop may go without a
// keep-alive ping (Watchdog.h) before systemd restarts the service.
inline constexpr int kWatchdogSeconds = 60;

struct TServiceCreateInfo {
  std::string ServiceName;
  std::string DisplayName;
  DWORD DesiredAccess = SERVICE_ALL_ACCESS;
  DWORD ServiceType = SERVICE_WIN32_OWN_PROCESS;
  DWORD StartType = SERVICE_DEMAND_START;
  DWORD ErrorControl = SERVICE_ERROR_NORMAL;
  std::string BinaryPathName;                   // absolute path of the executable, no arguments
  std::optional<std::string> ServiceStartName;  // none: the local system account
  // Folders the service writes besides its state, log and runtime folders
  // (var/lib, var/log and run/socketserver); made when missing and handed to
  // the service's account.
  std::vector<std::string> WritablePaths;
};

class TServiceHandle {
 public:
  explicit TServiceHandle(std::string name) : FName(std::move(name)) {}
  const std::string& Name() const { return FName; }
  // QueryServiceConfig; ERROR_SERVICE_DOES_NOT_EXIST once the unit is gone.
  DWORD QueryConfig(TServiceConfig& config) const;
  // DeleteService: the wants link and the unit go. A running service keeps running.
  DWORD Delete();

 private:
  std::string FName;
};

class TServiceControlManager {
 public:
  // OpenSCManager: full access needs the right to write the unit folder
  // (made when missing under a test root); ERROR_ACCESS_DENIED otherwise.
  static DWORD Open(DWORD desiredAccess, std::unique_ptr<TServiceControlManager>& manager);

  // CreateService. ERROR_SERVICE_EXISTS when the unit is there already (a
  // package's unit in lib/systemd/system too),
  // ERROR_INVALID_NAME / ERROR_INVALID_PARAMETER for what a unit cannot hold,
  // ERROR_INVALID_SERVICE_ACCOUNT when the account is missing and cannot be made.
  DWORD CreateService(const TServiceCreateInfo& info);
  // OpenService: ERROR_SERVICE_DOES_NOT_EXIST when not installed.
  DWORD OpenService(const std::string& serviceName, DWORD desiredAccess, std::unique_ptr<TServiceHandle>& service);

  // The unit text CreateService writes for info (account resolved).
  static std::string UnitText(const TServiceCreateInfo& info, const std::string& account);

 private:
  TServiceControlManager() = default;
};

}  // namespace ss::service
