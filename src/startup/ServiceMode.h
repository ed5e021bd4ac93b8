// The service mode's entry: what the start-up sequence hands over when it
// has chosen service mode (an install switch, or the process runs as the
// service's account), and the one call that runs the service application.
//
// Start-up has by then taken the single-instance mutex (unless installing),
// run the application's initialisation (the COM server part) and created the
// console window hidden. RunServiceApplication installs or uninstalls the
// service, or serves the service manager: its start posts WM_CONSOLE_START
// (wParam 1) to ConsoleQueue, its stop posts WM_QUIT there; it runs the
// message loop meanwhile, then the termination check, and returns the exit
// code. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/MessageQueue.h"

namespace ss::console {
class TConsoleNotice;
class TfrmMain;
}  // namespace ss::console
namespace ss::sys {
class TStopSignals;
}

namespace ss::startup {

struct TServiceApplication {
  std::vector<std::string> Arguments;  // the command line after the program name
  console::TfrmMain& Console;          // hidden, not started
  // The main thread's queue, served by the message loop: post
  // WM_CONSOLE_START and WM_QUIT here (any thread).
  std::shared_ptr<com::TMessageQueue> ConsoleQueue;
  // Boxes, the error report (SetErrorRoute: to the event log) and the event
  // log of headless boxes (SetEventLog).
  console::TConsoleNotice& Notice;
  // SIGTERM and SIGINT, blocked for every thread; not yet watched.
  sys::TStopSignals& StopSignals;
  // Serves the main thread until WM_QUIT reaches ConsoleQueue.
  std::function<void()> RunMessageLoop;
  // The COM server's check before the process ends (asks while objects
  // live); true when the operator lets it end.
  std::function<bool()> TerminationCheck;
};

// Runs the service application; returns the process's exit code.
int RunServiceApplication(TServiceApplication& application);

}  // namespace ss::startup
