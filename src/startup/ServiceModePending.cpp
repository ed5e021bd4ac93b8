// Service mode before the service support is built in: no service manager
// can be reached, so the process says so and ends as a service process that
// was not started by the manager does. Goes when SocketService.cpp comes.
#include "startup/ServiceMode.h"

namespace ss::startup {

int RunSocketService(const std::vector<std::string>&, IServiceApplication&, sys::IOperatorNotice& notice) {
  notice.MessageBox("System Error.  Code: 1063.\r\nThe service process could not connect to the service controller.",
                    "socketserver", sys::MB_OK | sys::MB_ICONERROR);
  return 0;
}

}  // namespace ss::startup
