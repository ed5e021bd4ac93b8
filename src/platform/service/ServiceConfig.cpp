/*
 * Builds a TServiceConfig from an installed service's merged unit. Description and ExecStart are
 * unescaped from unit syntax, User is taken as written, and boot enablement picks the start type.
 * An empty or absent User= reads as "SYSTEM".
 */
#include "platform/service/ServiceConfig.h"

#include "platform/service/UnitFiles.h"

namespace ss::service {

std::optional<TServiceConfig> QueryServiceConfig(const std::string& serviceName) {
  if (!IsValidServiceName(serviceName)) return std::nullopt;
  const auto unit = ReadMergedUnit(serviceName);
  if (!unit) return std::nullopt;
  TServiceConfig config{};
  config.DisplayName = UnescapeUnitText(UnitValue(*unit, "Unit", "Description"));
  config.BinaryPathName = UnescapeCommand(UnitValue(*unit, "Service", "ExecStart"));
  config.ServiceStartName = UnitValue(*unit, "Service", "User");
  if (config.ServiceStartName.empty()) config.ServiceStartName = "SYSTEM";
  config.StartType = IsEnabledForBoot(serviceName) ? SERVICE_AUTO_START : SERVICE_DEMAND_START;
  return config;
}

}  // namespace ss::service
