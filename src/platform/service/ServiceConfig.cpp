#include "platform/service/ServiceConfig.h"

#include <sys/stat.h>

#include <fstream>
#include <string_view>

#include "platform/sys/ProcessPaths.h"
#include "platform/sys/UserName.h"

namespace ss::service {
namespace {

constexpr const char* kUnitFolder = "etc/systemd/system";
constexpr const char* kBootTarget = "multi-user.target.wants";

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<TServiceConfig> QueryServiceConfig(const std::string& serviceName) {
  if (serviceName.empty() || serviceName.find('/') != std::string::npos) return std::nullopt;
  const std::string unit = serviceName + ".service";
  std::ifstream in(sys::MachinePath(std::string(kUnitFolder) + "/" + unit));
  if (!in) return std::nullopt;
  TServiceConfig config{{}, {}, sys::kLocalSystemAccount, SERVICE_DEMAND_START};
  std::string line;
  while (std::getline(in, line)) {
    const std::string_view text = Trimmed(line);
    const std::size_t equals = text.find('=');
    if (text.empty() || text.front() == '#' || text.front() == ';' || equals == std::string_view::npos) continue;
    const std::string_view key = Trimmed(text.substr(0, equals));
    const std::string value(Trimmed(text.substr(equals + 1)));
    if (key == "Description") config.DisplayName = value;
    if (key == "ExecStart") config.BinaryPathName = value;
    if (key == "User" && !value.empty()) config.ServiceStartName = value;
  }
  struct stat link {};
  const std::string wanted = sys::MachinePath(std::string(kUnitFolder) + "/" + kBootTarget + "/" + unit);
  if (::lstat(wanted.c_str(), &link) == 0) config.StartType = SERVICE_AUTO_START;
  return config;
}

}  // namespace ss::service
