// TStderrErrorReport: the application's error report of the headless host:
// each report is one line "[Error] text" on standard error. Main thread only.
#pragma once

#include "dispatch/ErrorReport.h"

namespace ss::sockhost {

class TStderrErrorReport final : public dispatch::IErrorReport {
 public:
  void ReportError(const std::string& text) override;
};

}  // namespace ss::sockhost
