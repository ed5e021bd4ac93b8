// TMainLoop: the main thread's Qt event loop as the program runs it. Run
// first serves what is already queued for the main thread, then runs Qt's
// loop until a quit.
//
// A quit is a request that stands, not a call only a running loop can hear:
// Quit may come at any moment (before Run, in Run's first pass, inside the
// nested loop of a box shown before the loop, while the loop runs) and Run
// ends in each case. Qt's own exit is heard only by loops that run at the
// time; a quit asked earlier is handed to the loop once it runs. Only the
// first quit counts: its code is what Run returns, and after Run has
// returned the quit stands too (QuitAsked stays true).
//
// Made and used on the main thread only.
#pragma once

#include <functional>
#include <optional>

namespace ss::console {

class TMainLoop {
 public:
  TMainLoop() = default;
  TMainLoop(const TMainLoop&) = delete;
  TMainLoop& operator=(const TMainLoop&) = delete;

  // Calls serveQueued, then runs Qt's loop unless a quit came meanwhile;
  // returns the quit's code. Called once.
  int Run(const std::function<void()>& serveQueued);
  // Asks the loop to end with exitCode; later calls change nothing.
  void Quit(int exitCode);
  // True once a quit has been asked (or Run has returned).
  bool QuitAsked() const noexcept { return FExitCode.has_value(); }

 private:
  std::optional<int> FExitCode;
};

}  // namespace ss::console
