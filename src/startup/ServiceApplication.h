// TServiceApplication: what the executable does in service mode. With the
// switch "INSTALL" or "UNINSTALL" it installs or uninstalls its service and
// tells the operator how that went; otherwise it serves the service
// controller: the control dispatcher on a thread of its own, the main loop
// on the calling (main) thread, the termination check after it.
//
// Switches are recognised by this class's own rule: an argument that is '-'
// or '/' followed by the switch name, letters in any case ("/install",
// "-UNINSTALL", "/silent"); "\INSTALL" is not a switch here.
//
// Owns the service it runs (CreateService); borrows everything else. Run is
// called once, on the main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/service/EventLog.h"
#include "platform/service/ServiceController.h"
#include "platform/sys/OperatorNotice.h"
#include "startup/Service.h"
#include "startup/ServiceHost.h"

namespace ss::startup {

struct TServiceApplicationParts {
  service::IServiceController& Controller;
  service::IEventLog& EventLog;
  sys::IOperatorNotice& Notice;
  IServiceApplication& Application;
  std::string ExePath;  // the running executable's full path
};

class TServiceApplication {
 public:
  explicit TServiceApplication(TServiceApplicationParts parts);
  ~TServiceApplication();
  TServiceApplication(const TServiceApplication&) = delete;
  TServiceApplication& operator=(const TServiceApplication&) = delete;

  // Takes the service to run (one per process).
  void CreateService(std::unique_ptr<TService> service);
  TService* Service() const { return FService.get(); }

  // Installs, uninstalls or serves. Returns the exit code (0). A manager that
  // cannot be opened raises EError "System Error.  Code: %d.\r\n%s".
  int Run(const std::vector<std::string>& arguments);

  // The event source of the application's own entries: the executable's file name.
  std::string ExeName() const;

 private:
  void RegisterServices(bool install, bool silent);
  void Install(bool silent);
  void Uninstall(bool silent);
  void RunAsService();

  TServiceApplicationParts FParts;
  std::unique_ptr<TService> FService;
};

// The switch rule of the service application: '-' or '/' and the name, any case.
bool FindServiceSwitch(const std::vector<std::string>& arguments, const std::string& name);
// "System Error.  Code: %d.\r\n%s" for a system error code.
std::string SystemErrorText(service::DWORD code);

}  // namespace ss::startup
