// TfrmMain: the tray icon, its notifications and the shell watch.
#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include "console/ConsoleTexts.h"
#include "console/MainForm.h"
#include "console/TrayPicture.h"
#include "platform/registry/Registry.h"

namespace ss::console {
namespace {

constexpr const char* kShellVersionKey = "\\SOFTWARE\\Microsoft\\Internet Explorer";
constexpr const char* kShellVersionValue = "Version";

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
