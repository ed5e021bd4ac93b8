// Service mode before the service support is built in: no service manager
// can be reached, so the process records that and ends as a service process
// that was not started by the manager does. Replaced by the service
// application (SocketService.cpp) when it comes.
#include "console/ConsoleNotice.h"
#include "startup/ServiceMode.h"

namespace ss::startup {

int RunServiceApplication(TServiceApplication& application) {
  application.Notice.MessageBox(
      "System Error.  Code: 1063.\r\nThe service process could not connect to the service controller.",
      "socketserver", sys::MB_OK | sys::MB_ICONERROR);
  return 0;
}

}  // namespace ss::startup
