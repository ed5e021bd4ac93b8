// TfrmMain: the port list and the page "属性" that edits the current port.
#include <QAction>
#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>
#include <cstdint>
#include <exception>

#include "console/ActionList.h"
#include "console/ConsoleTexts.h"
#include "console/QtText.h"
#include "console/MainForm.h"
#include "console/UpDown.h"
#include "dispatch/SocketDispatcher.h"
#include "platform/base/Errors.h"
#include "platform/text/Text.h"

namespace ss::console {
namespace {

// The up-downs' ranges and steps.
constexpr int kPortMin = 1, kPortMax = 32767;
constexpr int kThreadMin = 0, kThreadMax = 1000;
constexpr int kTimeoutMin = 0, kTimeoutMax = 32767, kTimeoutStep = 30;
// Room around and between the page's groups, in pixels: the four groups and
// their descriptions fill the window's height.
constexpr int kGroupMargin = 4;

// The field's text as an integer, or "'%s' is not a valid integer value".
int StrToInt(const QLineEdit* field) {
  const std::string text = field->text().toStdString();
  std::int32_t value = 0;
  if (!text::TryStrToInt(text, value)) throw EError(text::Format(kNotAnInteger, text.c_str()));
  return value;
}

// Refuses a field's number outside its up-down's range (a text that is no
// integer is left to the conversion, which reports it).
void CheckRange(const QLineEdit* field, const char* what, const TUpDown& upDown) {
  const std::string text = field->text().toStdString();
  std::int32_t value = 0;
  if (!text::TryStrToInt(text, value)) return;
  if (value < upDown.Min() || value > upDown.Max())
    throw EError(text::Format(kOutOfRange, what, text.c_str(), upDown.Min(), upDown.Max()));
}

// A description under a field: wrapped to the group's width, and as high as
// its lines (a page of a tab widget is not laid out height-for-width).
class TDescription final : public QLabel {
 public:
  TDescription(const QString& text, QWidget* parent) : QLabel(text, parent) { setWordWrap(true); }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    const int height = heightForWidth(width());
    if (height > 0 && height != minimumHeight()) setMinimumHeight(height);
  }
};

}  // namespace

QWidget* TfrmMain::CreatePropPage() {
  PropPage = new QWidget;
  PropPage->setObjectName("PropPage");
  const auto field = [this](const char* name) {
    auto* edit = new QLineEdit(PropPage);
    edit->setObjectName(name);
    return edit;
  };
  PortNo = field("PortNo");
  ThreadSize = field("ThreadSize");
  Timeout = field("Timeout");
  InterceptGUID = field("InterceptGUID");
  PortUpDown = new TUpDown(PortNo, kPortMin, kPortMax, 1, PropPage);
  PortUpDown->setObjectName("PortUpDown");
  ThreadUpDown = new TUpDown(ThreadSize, kThreadMin, kThreadMax, 1, PropPage);
  ThreadUpDown->setObjectName("ThreadUpDown");
  TimeoutUpDown = new TUpDown(Timeout, kTimeoutMin, kTimeoutMax, kTimeoutStep, PropPage);
  TimeoutUpDown->setObjectName("TimeoutUpDown");
  Label2 = new QLabel(Q("0"), PropPage);
  Label2->setObjectName("Label2");

  // One group: caption, a label with its field (and up-down), the description.
  const auto group = [this](const char* caption, const char* label, QLineEdit* edit, TUpDown* upDown,
                            const char* description, QWidget* beside) {
    auto* box = new QGroupBox(Q(caption), PropPage);
    auto* name = new QLabel(Q(label), box);
    name->setBuddy(edit);
    auto* text = new TDescription(Q(description), box);
    auto* row = new QHBoxLayout;
    row->setSpacing(kGroupMargin);
    row->addWidget(name);
    row->addWidget(edit, 1);
    if (upDown != nullptr) {
      row->addWidget(upDown);
      row->addStretch(1);
    }
    if (beside != nullptr) row->addWidget(beside);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(kGroupMargin, 0, kGroupMargin, 0);
    layout->setSpacing(0);
    layout->addLayout(row);
    layout->addWidget(text);
    return box;
  };
  ApplyButton = new QPushButton(ApplyAction->text(), PropPage);
  ApplyButton->setObjectName("ApplyButton");
  ApplyButton->setEnabled(false);
  // The button is the apply command's: it runs it and shows its state.
  connect(ApplyButton, &QPushButton::clicked, ApplyAction, &QAction::trigger);
  connect(ApplyAction, &QAction::changed, ApplyButton, [this] { ApplyButton->setEnabled(ApplyAction->isEnabled()); });

  auto* layout = new QVBoxLayout(PropPage);
  layout->setContentsMargins(kGroupMargin, kGroupMargin, kGroupMargin, kGroupMargin);
  layout->setSpacing(kGroupMargin);
  layout->addWidget(group("端口", "&L监听端口", PortNo, PortUpDown,
                          "许多端口被一些特殊服务的会话所占用，如FTP，Http等，端口是服务器提供服务和客户端请求服务的连接ID",
                          Label2));
  layout->addWidget(group("线程缓存", "线程缓存容量", ThreadSize, ThreadUpDown,
                          "线程缓存是指可以拒绝的新客户端连接的最大线程数量", nullptr));
  layout->addWidget(group("超时", "非活动超时时间长", Timeout, TimeoutUpDown,
                          "非活动超时指的是一个客户端可以在断开连接前可以处于非活动状态的分钟数(0表示无穷大)", nullptr));
  layout->addWidget(group("拦截GUID", "&GUID:", InterceptGUID, nullptr,
                          "拦截GUID是一个数据拦截器COM对象的GUID。了解详细内容请看帮助。", nullptr));
  layout->addStretch(1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ApplyButton);
  layout->addLayout(buttons);

  for (TUpDown* upDown : {PortUpDown, ThreadUpDown, TimeoutUpDown}) {
    upDown->OnClick = [this](TUpDown& clicked) { UpDownClick(clicked); };
  }
  for (QLineEdit* edit : {PortNo, ThreadSize, Timeout}) edit->installEventFilter(this);
  EnablePortFields(false);
  return PropPage;
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut && (watched == PortNo || watched == ThreadSize || watched == Timeout)) {
    // Only a move to another control of the window leaves the field; the
    // window losing the focus (a box, a menu, another window) does not.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
      Guarded([this] { IntegerExit(); });
    }
  }
  return QDialog::eventFilter(watched, event);
}

// ---- the port list ----

dispatch::TSocketDispatcher& TfrmMain::AddPort(const std::string& text,
                                               std::unique_ptr<dispatch::TSocketDispatcher> dispatcher) {
  if (!dispatcher) throw EError("A port entry needs a dispatcher");
  FPorts.push_back(TPortEntry{text, std::move(dispatcher)});
  const QSignalBlocker quiet(PortList);
  PortList->addItem(QString::fromStdString(text));
  return *FPorts.back().Dispatcher;
}

dispatch::TSocketDispatcher& TfrmMain::PortAt(int index) const {
  if (index < 0 || index >= PortCount()) throw EError("List index out of bounds (" + std::to_string(index) + ")");
  return *FPorts[static_cast<std::size_t>(index)].Dispatcher;
}

std::vector<std::string> TfrmMain::PortTexts() const {
  std::vector<std::string> texts;
  for (const TPortEntry& entry : FPorts) texts.push_back(entry.Text);
  return texts;
}

void TfrmMain::SavePortSettings() { dispatch::SavePortSettings(*this); }

dispatch::TSocketDispatcher& TfrmMain::CurrentDispatcher() const { return PortAt(FCurrentPort); }

void TfrmMain::HighlightPort(int index) {
  const QSignalBlocker quiet(PortList);
  PortList->setCurrentRow(index);
}

void TfrmMain::SelectPort(int index) {
  if (index == FCurrentPort) return;
  if (FCurrentPort != -1 && FActions->Update(ApplyAction)) {
    try {
      FActions->Execute(ApplyAction);
    } catch (...) {
      HighlightPort(FCurrentPort);
      throw;
    }
  }
  if (index == -1) index = 0;
  HighlightPort(index);
  FCurrentPort = PortList->currentRow();
  if (FCurrentPort != -1) {
    ShowPortValues();
    ClearModifiedMarks();
  }
  EnablePortFields(FCurrentPort != -1);
}

void TfrmMain::ShowPortValues() {
  const dispatch::TSocketDispatcher& dispatcher = CurrentDispatcher();
  PortUpDown->ShowValue(dispatcher.Port());
  ThreadUpDown->ShowValue(dispatcher.ThreadCacheSize());
  InterceptGUID->setText(QString::fromStdString(dispatcher.InterceptGUID()));
  TimeoutUpDown->ShowValue(dispatcher.Timeout());
}

void TfrmMain::EnablePortFields(bool enabled) {
  for (QWidget* widget : std::initializer_list<QWidget*>{PortNo, ThreadSize, Timeout, InterceptGUID}) {
    widget->setEnabled(enabled);
  }
}

void TfrmMain::PortListClick() { SelectPort(PortList->currentRow()); }

void TfrmMain::ValidateNumericFields() const {
  StrToInt(PortNo);
  StrToInt(ThreadSize);
  StrToInt(Timeout);
}

void TfrmMain::ClearModifiedMarks() {
  for (QLineEdit* edit : {PortNo, ThreadSize, Timeout, InterceptGUID}) edit->setModified(false);
}

// ---- the commands ----

void TfrmMain::miAddClick() {
  ValidateNumericFields();
  auto dispatcher = std::make_unique<dispatch::TSocketDispatcher>(FContext);
  dispatcher->SetPort(StrToInt(PortNo) + 1);
  const std::string text = std::to_string(dispatcher->Port());
  AddPort(text, std::move(dispatcher));
  SelectPort(PortCount() - 1);
  Pages->setCurrentWidget(PropPage);
  PortNo->setFocus();
}

void TfrmMain::RemovePortActionExecute() {
  ValidateNumericFields();
  const auto entry = FPorts.begin() + FCurrentPort;
  std::unique_ptr<dispatch::TSocketDispatcher> dispatcher = std::move(entry->Dispatcher);
  // Freeing it closes the port: its connections end and their rows go.
  dispatcher.reset();
  FPorts.erase(entry);
  {
    const QSignalBlocker quiet(PortList);
    delete PortList->takeItem(FCurrentPort);
  }
  FCurrentPort = -1;
  SelectPort(0);
}

bool TfrmMain::RemovePortActionUpdate() const { return PortCount() >= 2 && FCurrentPort != -1; }

void TfrmMain::ApplyActionExecute() {
  dispatch::TSocketDispatcher& dispatcher = CurrentDispatcher();
  // What the up-downs cannot hold is refused while the port still listens.
  CheckRange(PortNo, "监听端口", *PortUpDown);
  CheckRange(ThreadSize, "线程缓存容量", *ThreadUpDown);
  CheckRange(Timeout, "非活动超时时间长", *TimeoutUpDown);
  if (dispatcher.ActiveConnections() > 0 &&
      FNotice.MessageBox(kKillConnectionsQuestion, kConfirmCaption, sys::MB_YESNO | sys::MB_ICONQUESTION) !=
          sys::IDYES) {
    return;
  }
  dispatcher.Close();
  dispatcher.SetPort(StrToInt(PortNo));
  TPortEntry& entry = FPorts[static_cast<std::size_t>(FCurrentPort)];
  entry.Text = PortNo->text().toStdString();
  PortList->item(FCurrentPort)->setText(PortNo->text());
  dispatcher.SetThreadCacheSize(StrToInt(ThreadSize));
  dispatcher.SetInterceptGUID(InterceptGUID->text().toStdString());
  dispatcher.SetTimeout(StrToInt(Timeout));
  dispatcher.Open();
  ClearModifiedMarks();
}

bool TfrmMain::ApplyActionUpdate() const {
  return PortNo->isModified() || ThreadSize->isModified() || Timeout->isModified() || InterceptGUID->isModified();
}

void TfrmMain::UpDownClick(TUpDown& upDown) { upDown.Associate()->setModified(true); }

void TfrmMain::IntegerExit() {
  try {
    StrToInt(PortNo);
  } catch (const std::exception&) {
    PortNo->setFocus();
    throw;
  }
}

}  // namespace ss::console
