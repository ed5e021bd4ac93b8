// TfrmMain: the tray icon, its notifications and the shell watch.
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

#include "console/ConsoleTexts.h"
#include "console/MainForm.h"
#include "platform/registry/Registry.h"

namespace ss::console {
namespace {

constexpr const char* kShellVersionKey = "\\SOFTWARE\\Microsoft\\Internet Explorer";
constexpr const char* kShellVersionValue = "Version";
constexpr int kIconPixels = 32;

// text cut to at most maxBytes without splitting a UTF-8 sequence.
std::string CutUtf8(const std::string& text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  std::size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// The program's icon: a server front in the console's blue.
QIcon TrayPicture() {
  QPixmap picture(kIconPixels, kIconPixels);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(0x1F, 0x3A, 0x68), 2));
  painter.setBrush(QColor(0x2E, 0x6D, 0xB4));
  painter.drawRoundedRect(QRectF(4, 3, 24, 26), 3, 3);
  painter.setPen(QPen(Qt::white, 2));
  for (const int y : {10, 16, 22}) painter.drawLine(QPointF(9, y), QPointF(20, y));
  painter.setBrush(QColor(0x7C, 0xE0, 0x7C));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(QPointF(24, 22), 2, 2);
  return QIcon(picture);
}

}  // namespace

bool TfrmMain::ShellSendsTaskbarCreated() {
  registry::TRegistry reg(registry::KEY_READ);
  reg.SetRootKey(registry::HKEY_LOCAL_MACHINE);
  if (!reg.OpenKeyReadOnly(kShellVersionKey)) return false;
  try {
    return reg.ValueExists(kShellVersionValue);
  } catch (const std::exception&) {
    return false;
  }
}

void TfrmMain::AddTrayIcon() {
  if (FNoTray) return;
  FTrayData.uID = kTrayIconId;
  FTrayData.uCallbackMessage = WM_CONSOLE_TRAY;
  FTrayData.szTip = CutUtf8(windowTitle().toStdString(), kMaxTipBytes);
  if (FTrayIcon == nullptr) {
    FTrayIcon = new QSystemTrayIcon(TrayPicture(), this);
    FTrayIcon->setObjectName("TrayIcon");
    connect(FTrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::DoubleClick) TrayIconNotify(WM_LBUTTONDBLCLK);
      if (reason == QSystemTrayIcon::Context) TrayIconNotify(WM_RBUTTONUP);
    });
  }
  FTrayIcon->setToolTip(QString::fromStdString(FTrayData.szTip));
  // A tray that is not there does not take the icon; the shell watch adds
  // it again when one comes.
  if (!FOptions.TrayAvailable()) return;
  FTrayIcon->hide();
  FTrayIcon->show();
}

void TfrmMain::TrayIconNotify(std::uint32_t mouseMessage) {
  const bool hidden = !isVisible();
  if (mouseMessage == WM_LBUTTONDBLCLK) {
    if (hidden) {
      miPropertiesClick();
    } else {
      BringToFront();
    }
  } else if (mouseMessage == WM_RBUTTONUP) {
    BringToFront();
    // While the window is shown the tray menu is not offered.
    if (hidden) PopupMenu->popup(QCursor::pos());
  }
}

void TfrmMain::BringToFront() {
  if (!isVisible()) return;
  raise();
  activateWindow();
}

void TfrmMain::TaskbarCreated() {
  AddTrayIcon();
  update();
}

void TfrmMain::UpdateTimerTimer() {
  const bool present = FOptions.TrayAvailable();
  if (present == FShellPresent) return;
  FShellPresent = present;
  if (present) AddTrayIcon();
  update();
}

}  // namespace ss::console
