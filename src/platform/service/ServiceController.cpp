/*
 * Runs a service under systemd in the manner of a service control dispatcher.
 * StartServiceCtrlDispatcher starts the service main on its own thread, then waits on a pipe on
 * the calling thread and hands queued controls to the handler the main registered. SIGTERM,
 * PostControl, handler registration and the main's return each wake the loop by writing one byte
 * to the pipe. FMutex guards the state the threads share, and only one dispatcher runs per process
 * at a time. SetServiceStatus turns each status into an sd_notify message.
 */
#include "platform/service/ServiceController.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/service/SystemError.h"

namespace ss::service {
namespace {

// The signal handler's way to the running dispatcher: process-wide, as the
// signal disposition itself is.
std::atomic<int> gSignalFd{-1};
std::atomic<bool> gStopSignalled{false};
std::atomic<bool> gDispatcherActive{false};

// The handler does only signal-safe work: it sets an atomic flag and writes to the pipe. It
// restores errno so the interrupted code never sees the write's error.
extern "C" void OnStopSignal(int) {
  const int saved = errno;
  gStopSignalled.store(true);
  const int fd = gSignalFd.load();
  if (fd >= 0) {
    const char byte = 'S';
    [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
  }
  errno = saved;
}

// SIGTERM routed to the dispatcher while it lives; the old handler and mask after.
class TStopSignalRoute {
 public:
  explicit TStopSignalRoute(int writeFd) {
    gStopSignalled.store(false);
    gSignalFd.store(writeFd);
    struct sigaction action{};
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, &FOldAction);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::pthread_sigmask(SIG_UNBLOCK, &term, &FOldMask);
  }
  // The old handler is back before the descriptor is cleared, and the pipe is closed only after
  // this destructor has run. So the handler never writes to a closed descriptor.
  ~TStopSignalRoute() {
    ::pthread_sigmask(SIG_SETMASK, &FOldMask, nullptr);
    ::sigaction(SIGTERM, &FOldAction, nullptr);
    gSignalFd.store(-1);
  }
  TStopSignalRoute(const TStopSignalRoute&) = delete;
  TStopSignalRoute& operator=(const TStopSignalRoute&) = delete;

 private:
  struct sigaction FOldAction{};
  sigset_t FOldMask{};
};

std::string CheckPointText(const SERVICE_STATUS& status) {
  return " (check point " + std::to_string(status.dwCheckPoint) + ")";
}

std::string ExtendTimeout(const SERVICE_STATUS& status) {
  if (status.dwWaitHint == 0) return {};
  // The wait hint is in milliseconds and systemd expects microseconds: a hint of 3000 gives
  // EXTEND_TIMEOUT_USEC=3000000.
  return "\nEXTEND_TIMEOUT_USEC=" + std::to_string(static_cast<unsigned long long>(status.dwWaitHint) * 1000);
}

}  // namespace

std::string NotifyMessage(const SERVICE_STATUS& status) {
  switch (status.dwCurrentState) {
    case SERVICE_START_PENDING:
      return "STATUS=Starting" + CheckPointText(status) + ExtendTimeout(status);
    case SERVICE_RUNNING:
      return "READY=1\nSTATUS=Running";
    case SERVICE_STOP_PENDING:
      return "STOPPING=1\nSTATUS=Stopping" + CheckPointText(status) + ExtendTimeout(status);
    case SERVICE_STOPPED:
      if (status.dwWin32ExitCode != NO_ERROR)
        return "STATUS=Stopped: " + SysErrorMessage(status.dwWin32ExitCode);
      return "STATUS=Stopped";
    case SERVICE_PAUSE_PENDING:
      return "STATUS=Pausing" + CheckPointText(status) + ExtendTimeout(status);
    case SERVICE_PAUSED:
      return "STATUS=Paused";
    case SERVICE_CONTINUE_PENDING:
      return "STATUS=Continuing" + CheckPointText(status) + ExtendTimeout(status);
    default:
      return "STATUS=State " + std::to_string(status.dwCurrentState);
  }
}

DWORD TSystemdServiceController::StartServiceCtrlDispatcher(const std::string& serviceName,
                                                            TServiceMainProc serviceMain) {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  if (!socket || !*socket) return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
  if (!serviceMain) return ERROR_INVALID_PARAMETER;
  if (gDispatcherActive.exchange(true)) return ERROR_SERVICE_ALREADY_RUNNING;

  int pipeFds[2];
  // Non-blocking ends make the drain loop stop once the pipe is empty. A writer facing a full pipe
  // drops its byte instead of blocking while it holds FMutex or runs in a signal handler.
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    gDispatcherActive.store(false);
    return ErrorOfErrno(errno);
  }
  {
    std::lock_guard lock(FMutex);
    FServiceName = serviceName;
    FHandler = nullptr;
    FControls.clear();
    FRunning = true;
    FStopped = false;
    FMainReturned = false;
    FWakeFd = pipeFds[1];
  }
  {
    TStopSignalRoute route(pipeFds[1]);
    std::thread mainThread([this, serviceName, serviceMain = std::move(serviceMain)] {
      serviceMain({serviceName});
      std::lock_guard lock(FMutex);
      FMainReturned = true;
      Wake();
    });
    for (;;) {
      pollfd wait{pipeFds[0], POLLIN, 0};
      if (::poll(&wait, 1, -1) < 0 && errno != EINTR) break;
      char drain[64];
      // Pending bytes are read all at once, so several wake-ups merge into one pass; the queue,
      // not the bytes, holds the work.
      while (::read(pipeFds[0], drain, sizeof drain) > 0) {
      }
      std::deque<DWORD> controls;
      THandlerProc handler;
      bool mainReturned = false;
      {
        std::lock_guard lock(FMutex);
        // The handler can only set a flag, so a SIGTERM becomes a queued SERVICE_CONTROL_STOP
        // here, under the lock.
        if (gStopSignalled.exchange(false)) FControls.push_back(SERVICE_CONTROL_STOP);
        handler = FHandler;
        // Controls wait for the handler: a stop that comes before the
        // service main has registered it is delivered once it has.
        if (handler) controls.swap(FControls);
        mainReturned = FMainReturned;
      }
      // Handlers run outside the lock, so a handler may call SetServiceStatus or PostControl,
      // which take FMutex, without deadlock.
      if (handler)
        for (const DWORD control : controls) handler(control);
      // The loop ends only after the main has returned, and after this pass's controls have been
      // delivered.
      if (mainReturned) break;
    }
    mainThread.join();
    std::lock_guard lock(FMutex);
    FRunning = false;
    FHandler = nullptr;
    FControls.clear();
    FWakeFd = -1;
  }
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  gDispatcherActive.store(false);
  return NO_ERROR;
}

DWORD TSystemdServiceController::RegisterServiceCtrlHandler(const std::string& serviceName, THandlerProc handler) {
  std::lock_guard lock(FMutex);
  if (!FRunning) return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
  if (serviceName != FServiceName) return ERROR_SERVICE_DOES_NOT_EXIST;
  if (!handler) return ERROR_INVALID_PARAMETER;
  FHandler = std::move(handler);
  // Controls queued before registration need their own wake-up, or they would wait for the next
  // unrelated one.
  if (!FControls.empty()) Wake();
  return NO_ERROR;
}

DWORD TSystemdServiceController::SetServiceStatus(const SERVICE_STATUS& status) {
  const int sent = ::sd_notify(0, NotifyMessage(status).c_str());
  if (sent < 0) return ErrorOfErrno(-sent);
  // sd_notify returns 0 when NOTIFY_SOCKET is not set, meaning no message was sent.
  if (sent == 0) return ERROR_INVALID_HANDLE;
  std::lock_guard lock(FMutex);
  if (status.dwCurrentState == SERVICE_STOPPED) FStopped = true;
  return NO_ERROR;
}

void TSystemdServiceController::PostControl(DWORD control) {
  std::lock_guard lock(FMutex);
  if (!FRunning) return;
  FControls.push_back(control);
  Wake();
}

void TSystemdServiceController::Wake() {
  if (FWakeFd < 0) return;
  const char byte = 'W';
  [[maybe_unused]] const ssize_t ignored = ::write(FWakeFd, &byte, 1);
}

}  // namespace ss::service
