#include "console/MainLoop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace ss::console {

void TMainLoop::Quit(int exitCode) {
  if (FExitCode) return;
  FExitCode = exitCode;
  // Loops running now (the main loop, a box's nested loop) end at once; with
  // none running, Qt would drop the exit and Run hands it on instead.
  if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(exitCode);
}

int TMainLoop::Run(const std::function<void()>& serveQueued) {
  if (serveQueued) serveQueued();
  if (FExitCode) {
    // Qt's loop forgets, as it starts, an exit asked before; it hears this
    // one with the events already pending, and a loop that ran and ended
    // leaves Qt ready for the boxes of the ordered end.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [code = *FExitCode] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
  }
  const int code = QCoreApplication::exec();
  if (!FExitCode) FExitCode = code;
  return *FExitCode;
}

}  // namespace ss::console
