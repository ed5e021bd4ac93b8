/*
 * Implements what the executable does in service mode. Run reads the switches and either installs
 * or uninstalls the owned service, or serves the controller. Install and Uninstall open the
 * service manager, act on the service's Settings and answer the operator through Notice: an error
 * box every time something fails, and a success box unless silent. RunAsService sends the
 * application's errors to the event log under the executable's file name. It runs the control
 * dispatcher on a thread of its own while the main thread runs the message loop and termination.
 * It then makes sure the dispatcher returns before joining it.
 */
#include "startup/ServiceApplication.h"

#include <atomic>
#include <cctype>
#include <thread>

#include "platform/base/Errors.h"
#include "platform/service/ServiceManager.h"
#include "platform/service/SystemError.h"

namespace ss::startup {

using namespace ss::service;

namespace {

// Different lengths fail at once. Each char goes through unsigned char before tolower, so bytes
// above 127 are valid input. For example, "install" and "INSTALL" compare equal.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The first "%s" found takes the display name and the next one found takes SystemErrorText(code),
// so the order of the two replacements matters.
std::string FormatFailure(const char* format, const std::string& displayName, DWORD code) {
  // format holds two %s: the display name and the system error text
  std::string text = format;
  text.replace(text.find("%s"), 2, displayName);
  text.replace(text.find("%s"), 2, SystemErrorText(code));
  return text;
}

// Opens the manager with full access. A nonzero code becomes an EError carrying SystemErrorText,
// so Install and Uninstall only go on with an open manager.
std::unique_ptr<TServiceControlManager> OpenManager() {
  std::unique_ptr<TServiceControlManager> manager;
  if (const DWORD error = TServiceControlManager::Open(SC_MANAGER_ALL_ACCESS, manager))
    throw EError(SystemErrorText(error));
  return manager;
}

}  // namespace

// Empty arguments are skipped, so argument[0] is always readable. Everything after the first char
// must match the whole name: "/Silent" matches "SILENT", but "--install" does not, because its
// rest is "-install".
bool FindServiceSwitch(const std::vector<std::string>& arguments, const std::string& name) {
  for (const auto& argument : arguments)
    if (!argument.empty() && (argument[0] == '-' || argument[0] == '/') && SameIgnoringCase(argument.substr(1), name))
      return true;
  return false;
}

// For example, code 5 gives "System Error.  Code: 5." then CR LF, then the system's message for 5.
std::string SystemErrorText(DWORD code) {
  return "System Error.  Code: " + std::to_string(code) + ".\r\n" + SysErrorMessage(code);
}

TServiceApplication::TServiceApplication(TServiceApplicationParts parts) : FParts(std::move(parts)) {}

TServiceApplication::~TServiceApplication() = default;

void TServiceApplication::CreateService(std::unique_ptr<TService> service) { FService = std::move(service); }

// Only '/' counts as a separator; a path without one is returned whole, so "/opt/app/server" gives
// "server".
std::string TServiceApplication::ExeName() const {
  const auto slash = FParts.ExePath.rfind('/');
  return slash == std::string::npos ? FParts.ExePath : FParts.ExePath.substr(slash + 1);
}

// The install check comes first, so "/INSTALL /UNINSTALL" installs. Failures are shown in a box or
// thrown, never returned, so the result is always 0.
int TServiceApplication::Run(const std::vector<std::string>& arguments) {
  if (!FService) throw EError("No service to run");
  const bool install = FindServiceSwitch(arguments, "INSTALL");
  if (install || FindServiceSwitch(arguments, "UNINSTALL"))
    RegisterServices(install, FindServiceSwitch(arguments, "SILENT"));
  else
    RunAsService();
  return 0;
}

void TServiceApplication::RegisterServices(bool install, bool silent) {
  if (install)
    Install(silent);
  else
    Uninstall(silent);
}

void TServiceApplication::Install(bool silent) {
  auto manager = OpenManager();
  const TServiceSettings& settings = FService->Settings;
  TServiceCreateInfo info;
  info.ServiceName = settings.Name;
  info.DisplayName = settings.DisplayName;
  info.DesiredAccess = SERVICE_ALL_ACCESS;
  info.ServiceType = settings.ServiceType;
  info.StartType = settings.StartType;
  info.ErrorControl = settings.ErrorSeverity;
  info.BinaryPathName = FParts.ExePath;
  // An account name goes to the manager only for a non-interactive service with a name set;
  // otherwise ServiceStartName keeps TServiceCreateInfo's default.
  if (!settings.Interactive && !settings.ServiceStartName.empty()) info.ServiceStartName = settings.ServiceStartName;
  info.WritablePaths = settings.WritablePaths;
  if (const DWORD error = manager->CreateService(info)) {
    FParts.Notice.MessageBox(FormatFailure("Service \"%s\" failed to install with error: \"%s\"", settings.DisplayName, error),
                             "Error", sys::MB_OK | sys::MB_ICONERROR);
  } else if (!silent) {
    FParts.Notice.MessageBox("Service installed successfully", "Information", sys::MB_OK | sys::MB_ICONINFORMATION);
  }
}

void TServiceApplication::Uninstall(bool silent) {
  auto manager = OpenManager();
  const TServiceSettings& settings = FService->Settings;
  std::unique_ptr<TServiceHandle> service;
  DWORD error = manager->OpenService(settings.Name, SERVICE_ALL_ACCESS, service);
  // Delete runs only when the open succeeded; an error from either step reaches the same box.
  if (!error) error = service->Delete();
  if (error) {
    FParts.Notice.MessageBox(FormatFailure("Service \"%s\" failed to uninstall with error: \"%s\"", settings.DisplayName, error),
                             "Error", sys::MB_OK | sys::MB_ICONERROR);
  } else if (!silent) {
    FParts.Notice.MessageBox("Service uninstalled successfully", "Information", sys::MB_OK | sys::MB_ICONINFORMATION);
  }
}

void TServiceApplication::RunAsService() {
  const std::string exeName = ExeName();
  service::IEventLog& eventLog = FParts.EventLog;
  // Set up before the dispatcher and the loop start, because report may be called on any thread.
  // exeName is captured by copy; eventLog refers to FParts, which outlives this call.
  FParts.Application.RouteErrors([&eventLog, exeName](const std::string& message) {
    eventLog.ReportEvent(exeName, EVENTLOG_ERROR_TYPE, message);
  });
  // dispatcherDone is atomic because the main thread reads it while the dispatcher thread may
  // still set it. dispatcherError is read only after join, which orders that read.
  std::atomic<bool> dispatcherDone{false};
  DWORD dispatcherError = NO_ERROR;
  TService& service = *FService;
  // StartServiceCtrlDispatcher blocks while the service's Main runs. Once it returns, the thread
  // posts quit, so the main loop ends even when no stop handler posted one.
  std::thread dispatcher([&] {
    dispatcherError = FParts.Controller.StartServiceCtrlDispatcher(
        service.Settings.Name, [&service](const std::vector<std::string>& arguments) { service.Main(arguments); });
    dispatcherDone.store(true);
    FParts.Application.PostQuit();
  });
  FParts.Application.ProcessMessages();
  FParts.Application.Terminate();
  // A loop ended by a quit of the application's own (not the stop handler's
  // nor the dispatcher's) leaves the service running: it is stopped too, so
  // the dispatcher returns.
  if (!dispatcherDone.load() && service.Status() != SERVICE_STOP_PENDING) service.Controller(SERVICE_CONTROL_STOP);
  dispatcher.join();
  // Reported only after join, under the executable's name, because the service's own log source
  // may never have run.
  if (dispatcherError != NO_ERROR) eventLog.ReportEvent(exeName, EVENTLOG_ERROR_TYPE, SysErrorMessage(dispatcherError));
}

}  // namespace ss::startup
