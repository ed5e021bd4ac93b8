/*
 * Writes each report to standard error as one line and flushes it, so the line is written out
 * before the call returns.
 */
#include "StderrErrorReport.h"

#include <cstdio>

namespace ss::sockhost {

void TStderrErrorReport::ReportError(const std::string& text) {
  std::fprintf(stderr, "[Error] %s\n", text.c_str());
  std::fflush(stderr);
}

}  // namespace ss::sockhost
