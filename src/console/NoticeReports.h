// TNoticeReports: hands the reports and boxes of the serving core and the
// application server to the operator notice, so there is one place where
// the operator is told or asked something. Forwards only; the notice must
// outlive it. Any thread (as the notice).
#pragma once

#include "appserver/ErrorReport.h"
#include "appserver/MessageBoxService.h"
#include "dispatch/ErrorReport.h"
#include "platform/sys/OperatorNotice.h"

namespace ss::console {

class TNoticeReports final : public dispatch::IErrorReport,
                             public appserver::IErrorReport,
                             public appserver::IMessageBoxService {
 public:
  explicit TNoticeReports(sys::IOperatorNotice& notice) : FNotice(notice) {}
  void ReportError(const std::string& text) override { FNotice.ReportError(text); }
  int MessageBox(const std::string& text, const std::string& caption, std::uint32_t flags) override {
    return FNotice.MessageBox(text, caption, flags);
  }

 private:
  sys::IOperatorNotice& FNotice;
};

}  // namespace ss::console
