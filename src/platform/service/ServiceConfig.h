// The configuration of an installed service, read back from its systemd unit
// as the system manager merges it with its drop-ins (UnitFiles.h:
// ReadMergedUnit), so a drop-in that changes User= changes the account here
// too. A service "<name>" is the unit file "<name>.service" that systemd
// loads: in etc/systemd/system/ (the install switch's), else in systemd's
// other unit folders, lib/systemd/system/ of a package among them, under the
// machine root ($SOCKETSERVER_SYSROOT, default "/"); it starts at boot when
// etc/systemd/system/multi-user.target.wants/ holds a link of that name.
// Stateless; any thread may call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/service/ServiceTypes.h"

namespace ss::service {

struct TServiceConfig {
  std::string DisplayName;       // Description= of the unit
  std::string BinaryPathName;    // ExecStart= (the executable's full path)
  std::string ServiceStartName;  // User= of the unit; "SYSTEM" when the unit names none
  std::uint32_t StartType;       // SERVICE_AUTO_START (2) when enabled for boot, SERVICE_DEMAND_START (3) otherwise
};

// The configuration of the installed unit "<serviceName>.service" under the
// machine root (InstalledUnitPath) with its drop-ins; std::nullopt when it is
// not installed.
std::optional<TServiceConfig> QueryServiceConfig(const std::string& serviceName);

}  // namespace ss::service
