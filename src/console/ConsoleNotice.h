// TConsoleNotice: the operator notice of the socketserver program.
//
// With a display, every box is a Qt message box of the kind its flags name
// (error, warning, information, question; OK, OK/Cancel or Yes/No with the
// default button the flags give), and an error report is an error box. A box
// asked for on another thread is shown by the main thread while that thread
// waits (a synchronised call; the main thread keeps serving such calls in
// all its waits); a report from another thread is handed to the main
// thread's event loop and the reporting thread goes on.
//
// Headless (no display: Qt runs on the offscreen platform), every box is one
// line "[caption] text" on standard error, line breaks of the text kept, and
// is answered with its default button; an error report is "[Error] text".
// The event log, when one is attached, gets the same lines.
//
// An error route, when set (service mode), takes every error report instead
// of a box or line.
//
// Any thread. SetEventLog and SetErrorRoute are set on the main thread
// before other threads report. The notice must outlive the Qt event loop.
#pragma once

#include <functional>
#include <string>

#include "platform/sys/OperatorNotice.h"

namespace ss::console {

class TConsoleNotice final : public sys::IOperatorNotice {
 public:
  // A sink for the lines a headless box or report writes (caption, text).
  using TEventLog = std::function<void(const std::string& caption, const std::string& text)>;
  using TErrorRoute = std::function<void(const std::string& text)>;

  explicit TConsoleNotice(bool headless) : FHeadless(headless) {}

  void ReportError(const std::string& text) override;
  int MessageBox(const std::string& text, const std::string& caption, std::uint32_t flags) override;

  bool Headless() const noexcept { return FHeadless; }
  void SetEventLog(TEventLog eventLog) { FEventLog = std::move(eventLog); }
  void SetErrorRoute(TErrorRoute route) { FErrorRoute = std::move(route); }

  // True when the program has no display to show windows on: neither
  // DISPLAY nor WAYLAND_DISPLAY is set.
  static bool NoDisplay();

 private:
  int ShowBox(const std::string& text, const std::string& caption, std::uint32_t flags);

  const bool FHeadless;
  TEventLog FEventLog;
  TErrorRoute FErrorRoute;
  sys::TStderrOperatorNotice FStderr;
};

}  // namespace ss::console
