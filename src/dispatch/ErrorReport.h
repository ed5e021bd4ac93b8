// IErrorReport: the application's error report, where failures that no caller
// waits for end up: an error that escapes a connection thread, and a port that
// cannot create a thread for a new connection. A message box in desktop mode,
// an event-log entry in service mode, standard error in sockhost.
//
// Threads: ReportError runs on the main thread only (the serving core carries
// reports there by synchronised or posted calls).
#pragma once

#include <string>

namespace ss::dispatch {

class IErrorReport {
 public:
  // Shows text (the failure's message) to the operator.
  virtual void ReportError(const std::string& text) = 0;

 protected:
  ~IErrorReport() = default;
};

}  // namespace ss::dispatch
