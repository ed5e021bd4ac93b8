#include "platform/sys/OperatorNotice.h"

#include <cstdio>
#include <mutex>

namespace ss::sys {

int DefaultButtonAnswer(std::uint32_t flags) {
  const bool second = (flags & MB_DEFMASK) == MB_DEFBUTTON2;
  switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL: return second ? IDCANCEL : IDOK;
    case MB_YESNO: return second ? IDNO : IDYES;
    default: return IDOK;
  }
}

namespace {

// Standard error is one per process, and so is the lock that keeps its
// lines whole.
std::mutex& StderrLock() {
  static std::mutex lock;
  return lock;
}

void WriteLine(std::string line) {
  line += '\n';
  std::lock_guard guard(StderrLock());
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void TStderrOperatorNotice::ReportError(const std::string& text) { WriteLine("[Error] " + text); }

int TStderrOperatorNotice::MessageBox(const std::string& text, const std::string& caption, std::uint32_t flags) {
  WriteLine("[" + caption + "] " + text);
  return DefaultButtonAnswer(flags);
}

}  // namespace ss::sys
