/*
 * Implements the headless operator notice. Each report or box becomes one line on standard error,
 * written under a process-wide mutex, and each box is answered with its default button.
 */
#include "platform/sys/OperatorNotice.h"

#include <cstdio>
#include <mutex>

namespace ss::sys {
namespace {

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
  // MB_YESNO | MB_DEFBUTTON2 gives IDNO, while MB_OK or any other type gives IDOK.
  const bool second = (flags & MB_DEFMASK) == MB_DEFBUTTON2;
  switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL: return second ? IDCANCEL : IDOK;
    case MB_YESNO: return second ? IDNO : IDYES;
    default: return IDOK;
  }
}

void TStderrOperatorNotice::ReportError(const std::string& text) { WriteLine("[Error] " + text); }

int TStderrOperatorNotice::MessageBox(const std::string& text, const std::string& caption, std::uint32_t flags) {
  WriteLine("[" + caption + "] " + text);
  return DefaultButtonAnswer(flags);
}

}  // namespace ss::sys
