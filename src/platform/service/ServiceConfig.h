// The configuration of an installed service unit, as the service control
// manager would report it. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ss::service {

inline constexpr std::uint32_t SERVICE_AUTO_START = 2;
inline constexpr std::uint32_t SERVICE_DEMAND_START = 3;

struct TServiceConfig {
  std::string DisplayName;       // Description= of the unit
  std::string BinaryPathName;    // ExecStart= (the executable's full path)
  std::string ServiceStartName;  // User= of the unit; "SYSTEM" when the unit names none
  std::uint32_t StartType;       // SERVICE_AUTO_START (2) when enabled for boot, SERVICE_DEMAND_START (3) otherwise
};

// The configuration of the installed unit "<serviceName>.service" under the machine root
// ($SOCKETSERVER_SYSROOT/etc/systemd/system/); std::nullopt when it is not installed.
std::optional<TServiceConfig> QueryServiceConfig(const std::string& serviceName);

}  // namespace ss::service
