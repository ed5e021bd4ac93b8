/*
 * Runs a service for a service controller. Main stores the arguments, registers Controller as the
 * control handler, then runs ServiceThread on its own thread and joins it. Controller only queues
 * control codes under FQueueMutex. ServiceThread calls OnStart, reports running, and processes
 * queued controls until a stop or shutdown sets FTerminated. It then handles whatever is left in
 * the queue without waiting. FStatusMutex guards the status and parameters. Each status change
 * reaches the controller through ReportStatus, and any failure is written to the event log.
 */
#include "startup/Service.h"

#include <cstdio>
#include <exception>
#include <thread>

#include "platform/service/SystemError.h"

namespace ss::startup {

using namespace ss::service;

namespace {

bool IsPending(DWORD state) {
  return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING || state == SERVICE_CONTINUE_PENDING ||
         state == SERVICE_PAUSE_PENDING;
}

// A nullptr makes ControlFailedText use the numeric "custom message(<code>)" form.
const char* ControlName(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP: return "stop";
    case SERVICE_CONTROL_PAUSE: return "pause";
    case SERVICE_CONTROL_CONTINUE: return "continue";
    case SERVICE_CONTROL_INTERROGATE: return "interrogate";
    case SERVICE_CONTROL_SHUTDOWN: return "shutdown";
    default: return nullptr;
  }
}

// An exception_ptr can only be read by rethrowing it. Exceptions not derived from std::exception
// become "Unknown error".
std::string MessageOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

}  // namespace

std::string ServiceFailedText(const std::string& what, const std::string& message) {
  return "Service failed on " + what + ": " + message;
}

std::string ControlFailedText(DWORD control, const std::string& message) {
  if (const char* name = ControlName(control)) return ServiceFailedText(name, message);
  return "Service failed in custom message(" + std::to_string(control) + "): " + message;
}

TService::TService(IServiceController& controller, IEventLog& eventLog)
    : FController(controller), FEventLog(eventLog) {}

TService::~TService() = default;

DWORD TService::Status() const {
  std::lock_guard lock(FStatusMutex);
  return FStatus;
}

std::vector<std::string> TService::Params() const {
  std::lock_guard lock(FStatusMutex);
  return FParams;
}

void TService::LogMessage(const std::string& text) { FEventLog.ReportEvent(Settings.Name, EVENTLOG_ERROR_TYPE, text); }

void TService::SetStatus(DWORD state) {
  {
    std::lock_guard lock(FStatusMutex);
    FStatus = state;
  }
  ReportStatus();
}

void TService::ReportStatus() {
  SERVICE_STATUS status;
  {
    std::lock_guard lock(FStatusMutex);
    status.dwServiceType = Settings.ServiceType;
    status.dwCurrentState = FStatus;
    // While the service is start-pending, no controls are advertised.
    if (FStatus != SERVICE_START_PENDING) {
      if (Settings.AllowStop) status.dwControlsAccepted |= SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
      if (Settings.AllowPause) status.dwControlsAccepted |= SERVICE_ACCEPT_PAUSE_CONTINUE;
    }
    // Repeated reports of the same pending state count the checkpoint up. Main and then
    // ServiceThread both report START_PENDING, giving checkpoints 0 and then 1. Any change of
    // state resets it to 0.
    if (IsPending(FStatus) && FStatus == FLastReported)
      ++FCheckPoint;
    else
      FCheckPoint = 0;
    FLastReported = FStatus;
    status.dwCheckPoint = FCheckPoint;
    status.dwWaitHint = Settings.WaitHint;
    status.dwWin32ExitCode = NO_ERROR;
    status.dwServiceSpecificExitCode = 0;
  }
  // A nonzero result is logged as text and not thrown.
  if (const DWORD error = FController.SetServiceStatus(status)) LogMessage(SysErrorMessage(error));
}

void TService::Main(const std::vector<std::string>& arguments) {
  {
    std::lock_guard lock(FStatusMutex);
    FParams = arguments;
  }
  // If registration fails, Main returns without reporting any status.
  const DWORD error = FController.RegisterServiceCtrlHandler(Settings.Name, [this](DWORD control) { Controller(control); });
  if (error != NO_ERROR) {
    LogMessage(SysErrorMessage(error));
    return;
  }
  try {
    SetStatus(SERVICE_START_PENDING);
    std::exception_ptr threadError;
    // An exception from the thread is stored and rethrown only after join, so it is logged as an
    // "execute" failure. In that case STOPPED is never reported.
    std::thread serviceThread([this, &threadError] {
      try {
        ServiceThread();
      } catch (...) {
        threadError = std::current_exception();
      }
    });
    serviceThread.join();
    if (threadError) std::rethrow_exception(threadError);
    SetStatus(SERVICE_STOPPED);
  } catch (...) {
    LogMessage(ServiceFailedText("execute", MessageOf(std::current_exception())));
  }
}

// Only queues the code, so the handler returns at once and the service thread does the work.
void TService::Controller(DWORD control) {
  std::lock_guard lock(FQueueMutex);
  FControls.push_back(control);
  FQueueChanged.notify_all();
}

void TService::TerminateServiceThread() {
  std::lock_guard lock(FQueueMutex);
  FTerminated = true;
  FQueueChanged.notify_all();
}

bool TService::TakeControl(bool wait, DWORD& control) {
  std::unique_lock lock(FQueueMutex);
  // Once FTerminated is set, a waiting call returns false even with codes still queued. Those
  // codes are left for the non-waiting drain.
  if (wait) FQueueChanged.wait(lock, [this] { return FTerminated || !FControls.empty(); });
  if (FControls.empty() || (wait && FTerminated)) return false;
  control = FControls.front();
  FControls.pop_front();
  return true;
}

void TService::ServiceThread() {
  {
    std::lock_guard lock(FQueueMutex);
    // Cleared before OnStart. Codes queued earlier stay in the queue.
    FTerminated = false;
  }
  try {
    SetStatus(SERVICE_START_PENDING);
    bool started = true;
    if (OnStart) OnStart(*this, started);
    // If OnStart refuses or throws, the thread ends while still start-pending, and Main then
    // reports STOPPED.
    if (!started) return;
  } catch (...) {
    LogMessage(ServiceFailedText("start", MessageOf(std::current_exception())));
    return;
  }
  try {
    SetStatus(SERVICE_RUNNING);
    // The second loop handles codes left after termination without blocking. For example, an
    // interrogate queued behind a stop is still answered.
    DWORD control = 0;
    while (TakeControl(true, control)) ProcessControl(control);
    while (TakeControl(false, control)) ProcessControl(control);
  } catch (...) {
    LogMessage(ServiceFailedText("execute", MessageOf(std::current_exception())));
  }
}

void TService::ProcessControl(DWORD control) {
  // Kept so that a refused stop or a failing control can restore the earlier state.
  const DWORD before = Status();
  try {
    switch (control) {
      case SERVICE_CONTROL_STOP: {
        SetStatus(SERVICE_STOP_PENDING);
        bool stopped = true;
        if (OnStop) OnStop(*this, stopped);
        // If OnStop sets stopped to false, the status returns to its earlier value, for example
        // RUNNING, and the loop keeps taking controls.
        if (stopped)
          TerminateServiceThread();
        else
          SetStatus(before);
        break;
      }
      case SERVICE_CONTROL_INTERROGATE:
        ReportStatus();
        break;
      // A shutdown stops the service without asking OnStop.
      case SERVICE_CONTROL_SHUTDOWN:
        SetStatus(SERVICE_STOP_PENDING);
        TerminateServiceThread();
        break;
      default:  // pause and continue are not offered; other codes are accepted and ignored
        break;
    }
  } catch (...) {
    LogMessage(ControlFailedText(control, MessageOf(std::current_exception())));
    // Resets the status only if the failing control had already changed it.
    if (Status() != before) SetStatus(before);
  }
}

}  // namespace ss::startup
