// The service controller: the control dispatcher, control handler
// registration and status reports, over systemd's notification protocol.
//
// A process that systemd started for a Type=notify unit finds NOTIFY_SOCKET in
// its environment; without it StartServiceCtrlDispatcher fails with
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT (1063) at once. With it, the
// dispatcher runs the service main procedure on a thread of its own and
// delivers controls to the registered handler on the dispatcher's thread:
// SIGTERM (systemd's stop) is SERVICE_CONTROL_STOP, and PostControl delivers
// any other code. Controls that come before the service main has registered
// its handler wait for it. It returns when the service reported SERVICE_STOPPED and its
// main procedure returned.
//
// Status reports go out with sd_notify: start-pending as STATUS= with the
// check point and EXTEND_TIMEOUT_USEC= from the wait hint, running as
// READY=1, stop-pending as STOPPING=1, stopped as STATUS=.
//
// SIGTERM belongs to the dispatcher while it runs: it installs its own
// handler and unblocks the signal on its thread (the previous handler and
// mask come back when it returns), so nothing else in the process may wait
// for SIGTERM meanwhile. One dispatcher runs per process at a time; a second
// gets ERROR_SERVICE_ALREADY_RUNNING.
//
// Threads: StartServiceCtrlDispatcher blocks its caller. RegisterServiceCtrlHandler
// and SetServiceStatus may be called from any thread (normally the service's
// own); PostControl from any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/service/ServiceTypes.h"

namespace ss::service {

struct SERVICE_STATUS {
  DWORD dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  DWORD dwCurrentState = SERVICE_STOPPED;
  DWORD dwControlsAccepted = 0;
  DWORD dwWin32ExitCode = NO_ERROR;
  DWORD dwServiceSpecificExitCode = 0;
  DWORD dwCheckPoint = 0;
  DWORD dwWaitHint = 0;
};

using TServiceMainProc = std::function<void(const std::vector<std::string>& arguments)>;
using THandlerProc = std::function<void(DWORD control)>;

// What the service code needs of the controller (a test may stand in for it).
class IServiceController {
 public:
  virtual ~IServiceController() = default;
  // Blocks until the service has stopped; NO_ERROR or the failure's code.
  virtual DWORD StartServiceCtrlDispatcher(const std::string& serviceName, TServiceMainProc serviceMain) = 0;
  virtual DWORD RegisterServiceCtrlHandler(const std::string& serviceName, THandlerProc handler) = 0;
  virtual DWORD SetServiceStatus(const SERVICE_STATUS& status) = 0;
};

// The notification message a status report becomes ("READY=1\nSTATUS=Running", ...).
std::string NotifyMessage(const SERVICE_STATUS& status);

class TSystemdServiceController final : public IServiceController {
 public:
  TSystemdServiceController() = default;
  ~TSystemdServiceController() override = default;
  TSystemdServiceController(const TSystemdServiceController&) = delete;
  TSystemdServiceController& operator=(const TSystemdServiceController&) = delete;

  DWORD StartServiceCtrlDispatcher(const std::string& serviceName, TServiceMainProc serviceMain) override;
  DWORD RegisterServiceCtrlHandler(const std::string& serviceName, THandlerProc handler) override;
  DWORD SetServiceStatus(const SERVICE_STATUS& status) override;

  // Delivers a control to the handler on the dispatcher's thread. Any thread;
  // dropped when no dispatcher runs.
  void PostControl(DWORD control);

 private:
  void Wake();

  std::mutex FMutex;
  std::condition_variable FChanged;
  std::string FServiceName;          // guarded by FMutex
  THandlerProc FHandler;             // guarded by FMutex
  std::deque<DWORD> FControls;       // guarded by FMutex
  bool FRunning = false;             // guarded by FMutex: a dispatcher runs
  bool FStopped = false;             // guarded by FMutex: SERVICE_STOPPED reported
  bool FMainReturned = false;        // guarded by FMutex
  int FWakeFd = -1;                  // the dispatcher's wake descriptor while it runs
};

}  // namespace ss::service
