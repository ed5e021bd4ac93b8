// TfrmMain: showing, the close query, the exits, destruction and the
// start-with-login switch.
#include <QAction>
#include <QListView>
#include <QSignalBlocker>
#include <QSystemTrayIcon>
#include <QTimer>

#include "platform/sys/ProcessPaths.h"
#include "console/ActionList.h"
#include "console/AutoStart.h"
#include "console/ConsoleTexts.h"
#include "console/MainForm.h"
#include "platform/base/ScopeGuard.h"

namespace ss::console {

void TfrmMain::miPropertiesClick() {
  if (isVisible()) {
    BringToFront();
    return;
  }
  // Modal: returns when the window closes again.
  exec();
}

void TfrmMain::done(int result) {
  bool accepted = false;
  Guarded([&] { accepted = FormCloseQuery(); });
  if (accepted) QDialog::done(result);
}

void TfrmMain::miExitClick() {
  // An error in the property page's numeric fields keeps the window (with
  // no port current the fields are empty and disabled: nothing to check).
  Guarded([this] {
    if (FRules.HasCurrent()) dispatch::TPortPageRules::CheckIntegers(Fields());
    accept();
  });
}

void TfrmMain::miCloseClick() {
  Guarded([this] {
    FExitRequested = true;
    if (!FormCloseQuery()) return;
    if (isVisible()) QDialog::done(Accepted);
    if (FOptions.Terminate) FOptions.Terminate();
  });
}

bool TfrmMain::FormCloseQuery() {
  const bool watching = UpdateTimer->isActive();
  UpdateTimer->stop();
  bool canClose = false;
  // The shell watch goes on when the close is refused, also by an error.
  const base::TScopeGuard resume([&] {
    if (watching && !canClose) UpdateTimer->start();
  });

  // Pending changes are applied first; a No to the kill-connections
  // question keeps the port as it was, and that is what is saved.
  const auto closed = FRules.SaveOnClose(Fields(), [this] {
    if (!FExitRequested || FServiceMode || ConnectionCount() == 0) return true;
    FExitRequested = false;
    return FNotice.MessageBox(kDisconnectQuestion, kConfirmCaption, sys::MB_YESNO | sys::MB_ICONQUESTION) ==
           sys::IDYES;
  });
  if (closed.Applied == dispatch::TPortPageRules::EApplied::Applied) ClearModifiedMarks();
  canClose = closed.Accepted;
  return canClose;
}

void TfrmMain::SaveOnStop() { FRules.SaveOnStop(Fields()); }

void TfrmMain::FormDestroy() {
  if (FDestroyed) return;
  FDestroyed = true;
  UpdateTimer->stop();
  Timer1->stop();
  Timer2->stop();
  if (!FNoTray && FTrayIcon != nullptr) FTrayIcon->hide();
  // Closing a port waits for its connection threads, serving their last
  // synchronised calls (their rows go while the window still stands).
  FPortList.CloseAll();
  // No port is current any more; emptying the list chooses nothing.
  const QSignalBlocker quiet(PortList->selectionModel());
  FPortList.Clear();
  FPortList.SetOnChanged(nullptr);
  FRows.SetOnChanged(nullptr);
}

void TfrmMain::N5Click() {
  const bool wasChecked = FAutoRun;
  // The item shows the program's own mark, whatever the click did to it.
  const base::TScopeGuard mark([this] { N5->setChecked(FAutoRun); });
  Guarded([&] {
    if (wasChecked) {
      DeleteAutoStart();
    } else {
      WriteAutoStart(FOptions.ExecutablePath.empty() ? sys::ExecutablePath() : FOptions.ExecutablePath);
    }
    FAutoRun = !wasChecked;
  });
}

}  // namespace ss::console
