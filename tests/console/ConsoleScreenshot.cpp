// console_screenshot: draws the console window on the display it is given
// (scripts/screenshot.sh runs it under Xvfb) with two ports and three
// connected clients, and saves two pictures of the screen: the page
// "客户端连接状态" with the tray menu beside the window, and the page "属性".
// Usage: console_screenshot CONNECTIONS.png PROPERTIES.png
// The window's state lives under a temporary machine root; the ports are 211
// and 8080 when they are free, else ports the system chooses.
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/MainForm.h"
#include "console/QueuePump.h"
#include "dispatch/SettingsStore.h"
#include "platform/comrt/Apartment.h"
#include "platform/comrt/Synchronize.h"
#include "platform/net/ListenSocket.h"
#include "platform/net/WinSocket.h"
#include "platform/sys/OperatorNotice.h"

namespace {

constexpr int kMargin = 40;

std::uint16_t PortIfFree(std::uint16_t wanted) {
  ss::net::TListenSocket probe;
  try {
    probe.Open(wanted);
    return wanted;
  } catch (const std::exception&) {
    probe.Open(0);
    return probe.LocalPort();
  }
}

// The window's child of type T with this name (the form's names); throws
// when there is none.
template <typename T>
T& Child(const QObject& form, const char* name) {
  for (QObject* child : form.findChildren<QObject*>(QString::fromLatin1(name))) {
    if (auto* found = dynamic_cast<T*>(child)) return *found;
  }
  throw std::logic_error(std::string("the console window has no ") + name);
}

bool Save(const QRect& area, const char* path) {
  return QGuiApplication::primaryScreen()->grabWindow(0).copy(area).save(QString::fromLocal8Bit(path));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: console_screenshot CONNECTIONS.png PROPERTIES.png\n", stderr);
    return 2;
  }
  char root[] = "/tmp/ss-screenshot-XXXXXX";
  if (::mkdtemp(root) == nullptr) return 1;
  ::setenv("SOCKETSERVER_SYSROOT", root, 1);
  const std::uint16_t ports[] = {PortIfFree(211), PortIfFree(8080)};
  {
    ss::dispatch::TSettingsStore store;
    for (std::uint16_t port : ports) store.WriteInteger(std::to_string(port), "Port", port);
    store.WriteInteger(std::to_string(ports[1]), "Timeout", 30);
    store.WriteBool("Settings", "ShowHost", true);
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
    std::vector<std::unique_ptr<ss::net::TWinSocket>> clients;
    // The window's widgets the pictures need, by the form's names.
    QTreeView* connections = nullptr;
    QMenu* trayMenu = nullptr;
    QTabWidget* pages = nullptr;
    QWidget* propPage = nullptr;
    try {
      connections = &Child<QTreeView>(form, "ConnectionList");
      trayMenu = &Child<QMenu>(form, "PopupMenu");
      pages = &Child<QTabWidget>(form, "Pages");
      propPage = &Child<QWidget>(form, "PropPage");
      form.StartConsole(false);
      for (std::uint16_t port : {ports[0], ports[1], ports[0]}) {
        clients.push_back(std::make_unique<ss::net::TWinSocket>());
        clients.back()->Connect("127.0.0.1", port);
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "console_screenshot: %s\n", e.what());
      return 1;
    }
    form.move(kMargin, kMargin);
    form.show();
    connections->setFocus();
    QElapsedTimer waited;
    waited.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (form.ConnectionCount() < 3 && waited.elapsed() < 10'000) return;
      poll.stop();
      if (form.ConnectionCount() < 3) result = 1;
      connections->selectionModel()->select(connections->model()->index(1, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
      trayMenu->popup(QPoint(kMargin + form.frameGeometry().width() + kMargin, 120));
      QTimer::singleShot(800, [&] {
        const int width = kMargin + form.frameGeometry().width() + kMargin + trayMenu->width() + kMargin;
        if (!Save(QRect(0, 0, width, kMargin + form.frameGeometry().height() + kMargin), argv[1])) result = 1;
        trayMenu->hide();
        pages->setCurrentWidget(propPage);
        QTimer::singleShot(500, [&] {
          const QRect area(0, 0, kMargin + form.frameGeometry().width() + kMargin,
                           kMargin + form.frameGeometry().height() + kMargin);
          if (!Save(area, argv[2])) result = 1;
          QCoreApplication::quit();
        });
      });
    });
    poll.start(50);
    QApplication::exec();
    clients.clear();
    form.hide();
  }
  ss::com::CoUninitialize();
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
  return result;
}
