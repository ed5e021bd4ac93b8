// TProgram: the start-up sequence of socketserver and the life of its
// process in either run mode.
//
//   1. Unless an install switch is given, take the single-instance mutex
//      "MERIVANT"; when another process holds it, show "服务已启动" and end
//      with exit code 0.
//   2. Service mode (an install switch, or the process runs as the service's
//      account): the application's initialisation, the hidden console
//      window, then the service application (SocketService.h), to which
//      the program is the IServiceApplication. While it serves the service
//      manager, error reports and headless boxes go to the event log under
//      the executable's file name.
//   3. Desktop mode: the application's initialisation (the COM server part:
//      registration renewed, class object published; the registration
//      switches end the process here with exit code 0), the hidden console
//      window, StartConsole(false), then the message loop until the tray's
//      exit, the last object of a process COM started, or SIGTERM/SIGINT
//      (the settings saved as by an accepted close, no question asked).
//      A stop signal that comes during the start waits, blocked, until the
//      watcher starts after StartConsole; from then on every stop (signal,
//      tray exit, service stop, last object) is carried out whenever it
//      comes, also in the loop's first pass before Qt's loop runs, and only
//      once: the main loop keeps the quit (console/MainLoop.h), and a later
//      signal finds nothing left to do.
//      An error escaping the start shows "Application Error" with the
//      error's class and message and ends with exit code 1.
//   In both modes the console's Timer1 runs the daily backup (TConsoleBackup);
//   its success note goes to the event log, as a manual backup's does. With
//   no backup folder stored, backups go to the service's state folder in
//   service mode and beside the site database on the desktop.
//   Once the console exists, the control channel serves `socketserver ctl`
//   (control/): its requests reach the console's models on the main thread.
//   Under systemd's watchdog (WatchdogSec=), a timer of the main thread's
//   queue pings it at half the interval while the main loop runs.
//   The end: the console window goes (ports and connections closed), then
//   the COM server, then the database engine.
//
// Made and run on the main thread, with the QApplication already made and
// the main thread bound (com::TMainThreadBinding).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/MainLoop.h"
#include "platform/comrt/Event.h"
#include "platform/comrt/MessageQueue.h"
#include "platform/sys/OperatorNotice.h"
#include "startup/ServiceHost.h"

namespace ss::appserver {
class TComServer;
}
namespace ss::control {
class TControlChannel;
class TControlCommands;
class TMainThreadCalls;
}  // namespace ss::control
namespace ss::console {
class TConsoleBackup;
class TConsoleNotice;
class TfrmMain;
class TQueuePump;
}  // namespace ss::console
namespace ss::service {
class TEventLog;
class TWatchdog;
}
namespace ss::sys {
class TStopSignals;
}

namespace ss::startup {

class TProgramControl;

// The single-instance mutex.
inline constexpr const char* kMutexName = "MERIVANT";
// The second-instance box.
inline constexpr const char* kAlreadyRunning = "服务已启动";
inline constexpr const char* kApplicationErrorCaption = "Application Error";
// Start-up races made visible in tests: with this variable set (to anything),
// the main thread waits before its message loop until a stop has been queued
// for it (a stop signal, or the service's quit), at most the limit below, so
// that the stop is served in the loop's first pass.
inline constexpr const char* kHoldBeforeLoopVariable = "SOCKETSERVER_TEST_HOLD_BEFORE_LOOP";
inline constexpr com::DWORD kHoldBeforeLoopLimitMs = 30000;
// The daily backup under a test's clock: with this variable set to
// "YYYY-MM-DD HH:MM:SS" the backup clock and the runners read that local
// time, always; with the next one set to a number of milliseconds, the
// backup clock ticks that often instead of every 55 seconds.
inline constexpr const char* kTestLocalTimeVariable = "SOCKETSERVER_TEST_LOCAL_TIME";
inline constexpr const char* kTestBackupIntervalVariable = "SOCKETSERVER_TEST_BACKUP_INTERVAL_MS";
// Posted to the main thread's queue by a stop signal.
inline constexpr com::UINT WM_STOP_SIGNAL = 0x8001;  // WM_APP + 1

class TProgram final : public IServiceApplication {
 public:
  TProgram(std::vector<std::string> arguments, console::TConsoleNotice& notice, sys::TStopSignals& stopSignals);
  ~TProgram() override;
  TProgram(const TProgram&) = delete;
  TProgram& operator=(const TProgram&) = delete;

  // Runs the whole sequence; returns the exit code.
  int Run();

  // ---- IServiceApplication (service mode) ----
  void PostConsoleStart() override;
  void PostQuit() override;
  void ProcessMessages() override;
  void Terminate() override;
  void RouteErrors(std::function<void(const std::string& message)> report) override;

 private:

  int RunDesktop();
  int RunService();
  // The application's initialisation: false when a registration switch
  // has done its work and the process is to end.
  bool Initialise();
  // serviceMode: the backups' default folder is the service's state folder.
  void CreateConsole(bool serviceMode);
  void RunMessageLoop();
  // See kHoldBeforeLoopVariable.
  void HoldBeforeLoop();
  // The application is asked to terminate (the tray's exit).
  bool AskTerminate();
  // An entry of the event log under the executable's file name.
  void LogEvent(std::uint16_t type, const std::string& text);
  // SIGTERM or SIGINT in desktop mode.
  void Stop();
  void HandleMessage(const com::MSG& message);
  void ShowApplicationError(const std::exception& error);
  // Opens the control channel (control/ControlChannel.h) over the console;
  // a channel that cannot open is reported and the server serves without it.
  void OpenControlChannel(bool serviceMode);
  // Stops the channel's calls to the main thread and closes it.
  void CloseControlChannel();
  void Finish();

  const std::vector<std::string> FArguments;
  console::TConsoleNotice& FNotice;
  sys::TStopSignals& FStopSignals;
  // The notice for the parts that share what they report to (not owned).
  std::shared_ptr<sys::IOperatorNotice> FReports;
  std::shared_ptr<com::TMessageQueue> FMainQueue;
  std::unique_ptr<appserver::TComServer> FComServer;
  std::unique_ptr<service::TEventLog> FEventLog;
  // systemd's watchdog, pinged by a timer of the main thread's queue (and
  // by backups and restores as they go, which block that thread).
  std::shared_ptr<service::TWatchdog> FWatchdog;
  std::unique_ptr<console::TConsoleBackup> FBackup;
  std::unique_ptr<console::TfrmMain> FConsole;
  std::unique_ptr<console::TQueuePump> FPump;
  // The control channel and what it works on; freed before the console.
  std::unique_ptr<TProgramControl> FControlled;
  std::unique_ptr<control::TMainThreadCalls> FControlCalls;
  std::unique_ptr<control::TControlCommands> FControlCommands;
  std::unique_ptr<control::TControlChannel> FControlChannel;
  console::TMainLoop FMainLoop;
  // Set once a stop has been queued for the main thread (any thread sets it;
  // shared with the stop-signal watcher, which may outlive the program).
  std::shared_ptr<com::TEvent> FStopQueued;
  bool FStopping = false;
};

// The class name of an error as the "Application Error" box names it
// ("EError", "ESocketError"): its type without namespaces.
std::string ErrorClassName(const std::exception& error);

}  // namespace ss::startup
