// ss_unit_file: prints the systemd unit of the service "SocketServer" as the
// program's install switch writes it, for a program installed at the path
// given. scripts/package.sh ships this text as the package's unit, so the
// package and the install switch never hold two copies of it.
//
//   ss_unit_file /usr/bin/socketserver > SocketServer.service
//
// The unit is the install switch's, with its comment saying where it comes
// from (the package, whose maintainer scripts enable and start it; local
// changes belong in a drop-in) and where its manual is. Exit codes: 0 done, 2 a wrong command line.
#include <cstdio>
#include <string>

#include "platform/service/ServiceAccount.h"
#include "platform/service/ServiceManager.h"
#include "startup/SocketService.h"

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] != '/') {
    std::fputs("usage: ss_unit_file PROGRAM_PATH   (absolute)\n", stderr);
    return 2;
  }
  using namespace ss;
  service::TServiceCreateInfo info;
  info.ServiceName = startup::kServiceName;
  info.DisplayName = startup::kServiceDisplayName;
  info.StartType = service::SERVICE_AUTO_START;
  info.BinaryPathName = argv[1];
  const std::string text = service::TServiceControlManager::UnitText(info, service::kServiceAccount);
  // The install switch's opening comment lines make way for the package's.
  std::size_t body = 0;
  while (body < text.size() && text[body] == '#') body = text.find('\n', body) + 1;
  // Where systemctl help finds the manual: after the unit's description.
  std::string unit = text.substr(body);
  const std::size_t description = unit.find("\nDescription=");
  if (description != std::string::npos) {
    const std::size_t end = unit.find('\n', description + 1);
    unit.insert(end + 1, "Documentation=man:socketserver(8) file:/usr/share/doc/socketserver/operator.md\n");
  }
  std::printf("# %s.service, installed by the socketserver package, which enables and starts it.\n"
              "# Local changes belong in a drop-in (systemctl edit %s).\n%s",
              info.ServiceName.c_str(), info.ServiceName.c_str(), unit.c_str());
  return 0;
}
