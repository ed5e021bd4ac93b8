// console_screenshot: draws the console window and its tray menu on the
// display it is given (scripts/screenshot.sh runs it under Xvfb) and saves a
// picture of the screen. Usage: console_screenshot OUTPUT.png
// The window's state lives under a temporary machine root; one port the
// system chooses is opened so the window shows what a started console shows.
#include <stdlib.h>

#include <QApplication>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <filesystem>

#include "console/MainForm.h"
#include "console/QueuePump.h"
#include "dispatch/SettingsStore.h"
#include "platform/com/Apartment.h"
#include "platform/com/Synchronize.h"
#include "platform/net/ListenSocket.h"
#include "platform/sys/OperatorNotice.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: console_screenshot OUTPUT.png\n", stderr);
    return 2;
  }
  char root[] = "/tmp/ss-screenshot-XXXXXX";
  if (::mkdtemp(root) == nullptr) return 1;
  ::setenv("SOCKETSERVER_SYSROOT", root, 1);
  {
    ss::dispatch::TSettingsStore store;
    ss::net::TListenSocket probe;
    probe.Open(0);
    store.WriteInteger("Settings", "Port", probe.LocalPort());
  }
  QApplication application(argc, argv);
  ss::com::TMainThreadBinding mainThread;
  ss::com::CoInitialize(nullptr);
  ss::sys::TStderrOperatorNotice notice;
  int result = 0;
  {
    ss::console::TConsoleOptions options;
    options.Notice = &notice;
    ss::console::TfrmMain form(std::move(options));
    ss::console::TQueuePump pump(ss::com::TMessageQueue::Current(), notice,
                                 [&](const ss::com::MSG& message) { form.HandleMessage(message); }, [] {});
    form.StartConsole(false);
    form.move(40, 40);
    form.show();
    form.PopupMenu->popup(QPoint(40 + form.frameGeometry().width() + 40, 120));
    QTimer::singleShot(800, [&] {
      const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
      const int width = 40 + form.frameGeometry().width() + 40 + form.PopupMenu->width() + 40;
      const int height = 40 + form.frameGeometry().height() + 40;
      if (!screen.copy(0, 0, width, height).save(QString::fromLocal8Bit(argv[1]))) result = 1;
      QCoreApplication::quit();
    });
    QApplication::exec();
    form.PopupMenu->hide();
  }
  ss::com::CoUninitialize();
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return result;
}
