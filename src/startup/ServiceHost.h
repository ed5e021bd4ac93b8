// IServiceApplication: the application as service mode sees it. The service
// never touches the console window directly: it posts the console's start
// message (WM_CONSOLE_START, console/ConsoleTexts.h) to it
// and ends the main loop with WM_QUIT; the main thread runs the loop and, once
// it has ended, the application's termination check.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace ss::startup {

// The thread message that carries a control code to the service thread (WM_USER + 1).
inline constexpr std::uint32_t CM_SERVICE_CONTROL_CODE = 0x0401;

class IServiceApplication {
 public:
  virtual ~IServiceApplication() = default;
  // Posts WM_CONSOLE_START with wParam 1 and lParam 0 to the console window. Any thread.
  virtual void PostConsoleStart() = 0;
  // Posts WM_QUIT (wParam 0, lParam 0); the main loop ends when it takes it. Any thread.
  virtual void PostQuit() = 0;
  // Processes messages until WM_QUIT is taken from the main thread's queue
  // (WM_CONSOLE_START, the connection threads' synchronised calls). Main thread.
  virtual void ProcessMessages() = 0;
  // Terminates the application: the object server's termination check (which
  // may ask the operator and wait for the answer). Main thread, after the loop.
  virtual void Terminate() = 0;
  // From now on every error that reaches the application's error report goes
  // to report instead of a box. Main thread, before the loop; report is called
  // on any thread.
  virtual void RouteErrors(std::function<void(const std::string& message)> report) = 0;
};

}  // namespace ss::startup
