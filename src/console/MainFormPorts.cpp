// TfrmMain: the port list and the page "属性" that edits the current port.
#include <QAction>
#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QListView>
#include <QSignalBlocker>
#include <QTabWidget>
#include <exception>

#include "console/ActionList.h"
#include "console/MainForm.h"
#include "console/PortListModel.h"
#include "console/PropertyPage.h"
#include "console/UpDown.h"
#include "dispatch/SocketDispatcher.h"

namespace ss::console {

using dispatch::TPortPageRules;

QWidget* TfrmMain::CreatePropPage() {
  auto* page = new TPropertyPage(ApplyAction);
  PropPage = page;
  PortNo = page->PortNo;
  ThreadSize = page->ThreadSize;
  Timeout = page->Timeout;
  InterceptGUID = page->InterceptGUID;
  PortUpDown = page->PortUpDown;
  ThreadUpDown = page->ThreadUpDown;
  TimeoutUpDown = page->TimeoutUpDown;
  Label2 = page->Label2;
  ApplyButton = page->ApplyButton;
  for (TUpDown* upDown : {PortUpDown, ThreadUpDown, TimeoutUpDown}) {
    // An up-down changes its field's text without the field's own modified mark, so the click sets
    // that mark; Fields then reports the change as pending.
    upDown->OnClick = [this](TUpDown& clicked) { UpDownClick(clicked); };
  }
  // Only the three numeric fields are filtered, so eventFilter can run IntegerExit when they lose
  // the focus; InterceptGUID is not checked on leaving.
  for (QLineEdit* edit : {PortNo, ThreadSize, Timeout}) edit->installEventFilter(this);
  ShowCurrentPort();
  return PropPage;
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut && (watched == PortNo || watched == ThreadSize || watched == Timeout)) {
    // Only a move to another control of the window leaves the field; the
    // window losing the focus (a box, a menu, another window) does not.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    // These two reasons mean the whole window lost the focus rather than the user moving to
    // another control, so no check runs then.
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
      Guarded([this] { IntegerExit(); });
    }
  }
  // The filter only watches: every event, focus-outs included, still reaches the field.
  return QDialog::eventFilter(watched, event);
}

// ---- the port list ----

std::vector<std::string> TfrmMain::PortTexts() const {
  std::vector<std::string> texts;
  for (int index = 0; index < FPortList.PortCount(); ++index) texts.push_back(FPortList.TextAt(index));
  return texts;
}

void TfrmMain::HighlightPort(int index) {
  // The blocker keeps this highlight, set by code, from reaching the selection model's listeners
  // as if the user had chosen a port.
  const QSignalBlocker quiet(PortList->selectionModel());
  PortList->setCurrentIndex(FPortModel->index(index));
}

void TfrmMain::SelectPort(int index) {
  try {
    FRules.Select(index, Fields());
  } catch (...) {
    // Select failed, so the rules still hold the previous port as current; the highlight goes back
    // to it before the error passes on.
    HighlightPort(FRules.Current());
    throw;
  }
}

void TfrmMain::ShowCurrentPort() {
  const bool current = FRules.HasCurrent();
  if (current) {
    const dispatch::TSocketDispatcher& port = FPortList.PortAt(FRules.Current());
    PortUpDown->ShowValue(port.Port());
    ThreadUpDown->ShowValue(port.ThreadCacheSize());
    InterceptGUID->setText(QString::fromStdString(port.InterceptGUID()));
    TimeoutUpDown->ShowValue(port.Timeout());
    // The values just shown come from the port itself, so nothing is pending until the user edits
    // again.
    ClearModifiedMarks();
  }
  for (QWidget* widget : std::initializer_list<QWidget*>{PortNo, ThreadSize, Timeout, InterceptGUID}) {
    widget->setEnabled(current);
  }
}

// With nothing highlighted the row is -1, which SelectPort takes as the first entry.
void TfrmMain::PortListClick() { SelectPort(PortList->currentIndex().row()); }

dispatch::TPortFields TfrmMain::Fields() const {
  const auto text = [](const QLineEdit* edit) { return edit->text().toStdString(); };
  // The last member is true when any of the four fields carries the modified mark.
  return dispatch::TPortFields{text(PortNo), text(ThreadSize), text(Timeout), text(InterceptGUID),
                               PortNo->isModified() || ThreadSize->isModified() || Timeout->isModified() ||
                                   InterceptGUID->isModified()};
}

void TfrmMain::ClearModifiedMarks() {
  for (QLineEdit* edit : {PortNo, ThreadSize, Timeout, InterceptGUID}) edit->setModified(false);
}

// ---- the commands ----

void TfrmMain::miAddClick() {
  FRules.Add(Fields());
  Pages->setCurrentWidget(PropPage);
  PortNo->setFocus();
}

void TfrmMain::RemovePortActionExecute() { FRules.Remove(Fields()); }

bool TfrmMain::RemovePortActionUpdate() const { return FRules.CanRemove(); }

void TfrmMain::ApplyActionExecute() {
  // The marks are cleared only on a real apply; a refused apply leaves them, so the change stays
  // pending.
  if (FRules.Apply(Fields()) == TPortPageRules::EApplied::Applied) ClearModifiedMarks();
}

bool TfrmMain::ApplyActionUpdate() const { return FRules.CanApply(Fields()); }

void TfrmMain::UpDownClick(TUpDown& upDown) { upDown.Associate()->setModified(true); }

void TfrmMain::IntegerExit() {
  try {
    TPortPageRules::CheckPortInteger(Fields());
  } catch (const std::exception&) {
    // The focus goes back to the port field for correction, and the rethrow lets the caller
    // (eventFilter's Guarded) report the error.
    PortNo->setFocus();
    throw;
  }
}

}  // namespace ss::console
