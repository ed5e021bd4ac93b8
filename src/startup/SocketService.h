// TSocketService: the service "SocketServer" ("Verdaline服务器"). It does no
// socket work itself: its start handler asks the console window to bring
// itself into service (WM_CONSOLE_START), its stop handler ends the main loop
// (WM_QUIT). Installed for automatic start under the local system account,
// which the service manager replaces with the dedicated service account.
//
// RunSocketService is service mode's one entry: it makes the service
// application with the system's controller and event log, gives it the
// service, and runs it (install, uninstall or serve).
#pragma once

#include <string>
#include <vector>

#include "platform/sys/OperatorNotice.h"
#include "startup/Service.h"
#include "startup/ServiceHost.h"

namespace ss::startup {

inline constexpr const char* kServiceName = "SocketServer";
inline constexpr const char* kServiceDisplayName = "Verdaline服务器";

class TSocketService final : public TService {
 public:
  // programFolder: the running executable's folder (its "data" folder holds
  // the site database, which the service writes).
  TSocketService(service::IServiceController& controller, service::IEventLog& eventLog,
                 IServiceApplication& application, const std::string& programFolder);

 private:
  void ServiceStart(TService& sender, bool& started);
  void ServiceStop(TService& sender, bool& stopped);

  IServiceApplication& FApplication;
};

// Service mode: returns the exit code (0). Main thread. Errors that end the
// start-up (a service manager that cannot be opened) propagate as EError.
int RunSocketService(const std::vector<std::string>& arguments, IServiceApplication& application,
                     sys::IOperatorNotice& notice);

}  // namespace ss::startup
