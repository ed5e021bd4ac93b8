// TService: one service of the process, run by the service controller. It
// keeps the service's settings, is the service main procedure, runs the
// service thread that calls the start handler and then takes control codes
// from its queue, and reports every state change with the check points the
// controller expects. What it reports itself goes to the event log under the
// service's name.
//
// Threads: Main runs on the thread the controller calls it on and blocks
// while the service thread runs; Controller is the control handler (the
// controller's dispatcher thread) and only queues the code; the handlers
// OnStart and OnStop run on the service thread. Status reports are serialised
// by a lock.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/service/EventLog.h"
#include "platform/service/ServiceController.h"
#include "platform/service/ServiceTypes.h"

namespace ss::startup {

using service::DWORD;

struct TServiceSettings {
  std::string Name;
  std::string DisplayName;
  DWORD ServiceType = service::SERVICE_WIN32_OWN_PROCESS;
  bool Interactive = false;  // true clears the account: the local system account
  DWORD StartType = service::SERVICE_AUTO_START;
  DWORD ErrorSeverity = service::SERVICE_ERROR_NORMAL;
  bool AllowStop = true;
  bool AllowPause = true;
  DWORD WaitHint = 5000;  // ms
  std::string ServiceStartName;  // empty: the local system account
  std::string Password;
  // Folders the service writes beside its own state, log and runtime folders.
  std::vector<std::string> WritablePaths;
};

class TService {
 public:
  // Handlers; set the flag to false to report failure.
  using TStartHandler = std::function<void(TService& sender, bool& started)>;
  using TStopHandler = std::function<void(TService& sender, bool& stopped)>;

  TService(service::IServiceController& controller, service::IEventLog& eventLog);
  virtual ~TService();
  TService(const TService&) = delete;
  TService& operator=(const TService&) = delete;

  TServiceSettings Settings;
  TStartHandler OnStart;
  TStopHandler OnStop;

  // The service main procedure: registers the control handler, reports
  // start-pending, runs the service thread until it ends, reports stopped.
  void Main(const std::vector<std::string>& arguments);
  // The control handler: forwards the code to the service thread's queue. Any thread.
  void Controller(DWORD control);

  // The state last reported (SERVICE_STOPPED before the start).
  DWORD Status() const;
  // The arguments the service was started with.
  std::vector<std::string> Params() const;
  // An entry of type error in the event log, under the service's name.
  void LogMessage(const std::string& text);

 private:
  void ServiceThread();
  void ProcessControl(DWORD control);
  void SetStatus(DWORD state);
  void ReportStatus();
  void TerminateServiceThread();
  bool TakeControl(bool wait, DWORD& control);

  service::IServiceController& FController;
  service::IEventLog& FEventLog;

  mutable std::mutex FStatusMutex;
  DWORD FStatus = service::SERVICE_STOPPED;      // guarded by FStatusMutex
  DWORD FLastReported = service::SERVICE_STOPPED;  // guarded by FStatusMutex
  DWORD FCheckPoint = 0;                          // guarded by FStatusMutex
  std::vector<std::string> FParams;               // guarded by FStatusMutex

  std::mutex FQueueMutex;
  std::condition_variable FQueueChanged;
  std::deque<DWORD> FControls;  // guarded by FQueueMutex
  bool FTerminated = false;     // guarded by FQueueMutex
};

// "Service failed on %s: %s" / "Service failed in custom message(%d): %s".
std::string ServiceFailedText(const std::string& what, const std::string& message);
std::string ControlFailedText(DWORD control, const std::string& message);

}  // namespace ss::startup
