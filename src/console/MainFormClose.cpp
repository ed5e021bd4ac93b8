// TfrmMain: showing, the close query, the exits, destruction and the
// start-with-login switch.
#include <QAction>
#include <QListWidget>
#include <QSignalBlocker>
#include <QSystemTrayIcon>
#include <QTimer>

#include "platform/sys/ProcessPaths.h"
#include "console/ActionList.h"
#include "console/AutoStart.h"
#include "console/ConsoleTexts.h"
#include "console/MainForm.h"
#include "dispatch/SocketDispatcher.h"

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
    if (FCurrentPort != -1) ValidateNumericFields();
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
  struct TResume {
    TfrmMain& Form;
    const bool& Watching;
    const bool& CanClose;
    ~TResume() {
      if (Watching && !CanClose) Form.UpdateTimer->start();
    }
  } resume{*this, watching, canClose};

  // The command looks again at the fields and applies only when one changed.
  FActions->Execute(ApplyAction);
  if (FExitRequested && !FServiceMode && ConnectionCount() > 0) {
    FExitRequested = false;
    if (FNotice.MessageBox(kDisconnectQuestion, kConfirmCaption, sys::MB_YESNO | sys::MB_ICONQUESTION) !=
        sys::IDYES)
      return false;
  }
  SavePortSettings();
  canClose = true;
  return true;
}

void TfrmMain::SaveOnStop() {
  // Pending changes are applied only where that asks nothing: a port with
  // clients keeps its settings (as a No to the question would).
  if (FCurrentPort != -1 && CurrentDispatcher().ActiveConnections() == 0) FActions->Execute(ApplyAction);
  SavePortSettings();
}

void TfrmMain::FormDestroy() {
  if (FDestroyed) return;
  FDestroyed = true;
  UpdateTimer->stop();
  Timer1->stop();
  Timer2->stop();
  if (!FNoTray && FTrayIcon != nullptr) FTrayIcon->hide();
  // Closing a port waits for its connection threads, serving their last
  // synchronised calls (their rows go while the window still stands).
  for (auto entry = FPorts.rbegin(); entry != FPorts.rend(); ++entry) entry->Dispatcher->Close();
  // No port is current any more; emptying the list chooses nothing.
  FCurrentPort = -1;
  const QSignalBlocker quiet(PortList);
  while (!FPorts.empty()) FPorts.pop_back();
  PortList->clear();
}

void TfrmMain::N5Click() {
  const bool wasChecked = FAutoRun;
  // The item shows the program's own mark, whatever the click did to it.
  struct TMark {
    QAction* Item;
    const bool& Mark;
    ~TMark() { Item->setChecked(Mark); }
  } mark{N5, FAutoRun};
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
