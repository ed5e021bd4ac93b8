/*
 * Defines the service "SocketServer" and service mode's entry. The constructor fixes the service's
 * settings and binds the start and stop handlers. The start handler posts the console start, the
 * stop handler posts quit, and both always report success. RunSocketService builds the controller,
 * event log and service application on its stack, hands over the service and runs it.
 */
#include "startup/SocketService.h"

#include <memory>

#include "platform/base/Strings.h"
#include "platform/service/ServiceController.h"
#include "platform/sys/ProcessPaths.h"
#include "startup/ServiceApplication.h"

namespace ss::startup {

using namespace ss::service;

TSocketService::TSocketService(IServiceController& controller, IEventLog& eventLog,
                               IServiceApplication& application, const std::string& programFolder)
    : TService(controller, eventLog), FApplication(application) {
  Settings.Name = kServiceName;
  Settings.DisplayName = kServiceDisplayName;
  Settings.ServiceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
  Settings.Interactive = true;
  Settings.StartType = SERVICE_AUTO_START;
  Settings.ErrorSeverity = SERVICE_ERROR_NORMAL;
  Settings.AllowStop = true;
  Settings.AllowPause = false;
  Settings.WaitHint = 5000;
  // An empty programFolder leaves WritablePaths empty, not "/data".
  if (!programFolder.empty()) Settings.WritablePaths = {programFolder + "/data"};
  // The handlers capture this. They are members of the object itself, so they never outlive it.
  OnStart = [this](TService& sender, bool& started) { ServiceStart(sender, started); };
  OnStop = [this](TService& sender, bool& stopped) { ServiceStop(sender, stopped); };
}

void TSocketService::ServiceStart(TService&, bool& started) {
  FApplication.PostConsoleStart();
  started = true;
}

void TSocketService::ServiceStop(TService&, bool& stopped) {
  FApplication.PostQuit();
  stopped = true;
}

int RunSocketService(const std::vector<std::string>& arguments, IServiceApplication& application,
                     sys::IOperatorNotice& notice) {
  // controller and eventLog are declared first, so they are destroyed last, after
  // serviceApplication and the service it owns, both of which refer to them.
  TSystemdServiceController controller;
  TEventLog eventLog;
  const std::string exePath = sys::ExecutablePath();
  TServiceApplication serviceApplication({controller, eventLog, notice, application, exePath});
  serviceApplication.CreateService(
      std::make_unique<TSocketService>(controller, eventLog, application, base::FolderOf(exePath)));
  return serviceApplication.Run(arguments);
}

}  // namespace ss::startup
