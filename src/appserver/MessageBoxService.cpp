/*
 * Gives the standard-error forms of the message box and the error report: both write one whole
 * line under a process-wide mutex, and the box answers with the default button its flags select.
 */
#include "appserver/MessageBoxService.h"

#include <cstdio>
#include <mutex>

#include "appserver/ErrorReport.h"

namespace ss::appserver {
namespace {

// Keeps lines written by different threads whole.
std::mutex& StderrLock() {
  static std::mutex lock;
  return lock;
}

void WriteLine(const std::string& line) {
  std::lock_guard guard(StderrLock());
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace

int DefaultButtonAnswer(std::uint32_t flags) {
  // MB_DEFBUTTON2 picks the second button, so MB_YESNO | MB_DEFBUTTON2 answers IDNO; any other
  // type, MB_OK included, answers IDOK.
  const bool second = (flags & MB_DEFMASK) == MB_DEFBUTTON2;
  switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL: return second ? IDCANCEL : IDOK;
    case MB_YESNO: return second ? IDNO : IDYES;
    default: return IDOK;
  }
}

int TStderrMessageBoxService::MessageBox(const std::string& text, const std::string& caption, std::uint32_t flags) {
  WriteLine("[" + caption + "] " + text);
  return DefaultButtonAnswer(flags);
}

void TStderrErrorReport::ReportError(const std::string& message) { WriteLine("[Error] " + message); }

}  // namespace ss::appserver
