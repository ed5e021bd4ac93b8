// IErrorReport: the application's error report, where failures that no
// caller is waiting for end up (an application-server object that cannot
// open its database connection at creation or in its watch). The console
// provides the desktop form (a message box) and the service form (an event
// log entry); TStderrErrorReport writes to standard error for hosts without
// a console.
//
// ReportError is called on the thread where the failure happened (an
// object's own thread) and may be called from several threads at once;
// implementations are thread-safe and should not wait for the operator
// while holding up that thread for long.
#pragma once

#include <string>

namespace ss::appserver {

class IErrorReport {
 public:
  virtual ~IErrorReport() = default;
  // message: the failure's text (UTF-8), never holding a password.
  virtual void ReportError(const std::string& message) = 0;
};

// Writes "[Error] <message>" lines to standard error.
class TStderrErrorReport final : public IErrorReport {
 public:
  void ReportError(const std::string& message) override;
};

}  // namespace ss::appserver
