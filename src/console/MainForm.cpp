// TfrmMain: creation, layout, start, the port list and the connection rows.
#include "console/MainForm.h"

#include <QAction>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QShowEvent>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>

#include "appserver/db/RestoreFlag.h"
#include "console/ConsoleTexts.h"
#include "dispatch/SocketDispatcher.h"
#include "platform/base/Errors.h"
#include "platform/sys/WindowMessages.h"
#include "protocol/SocketTransport.h"

namespace ss::console {
namespace {

// Client area and smallest outer size of the window, in pixels.
constexpr int kClientWidth = 501;
constexpr int kClientHeight = 432;
constexpr int kMinimumWidth = 437;
constexpr int kMinimumHeight = 478;
constexpr int kPortPanelWidth = 89;
constexpr int kFontPixels = 12;

QString Q(const char* text) { return QString::fromUtf8(text); }

}  // namespace

TfrmMain::TfrmMain(TConsoleOptions options, QWidget* parent)
    : QDialog(parent),
      FOptions(std::move(options)),
      FNotice(*FOptions.Notice) {
  setObjectName("frmMain");
  setWindowTitle(Q(kCaption));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  QFont font;
  font.setFamilies({Q("宋体"), "SimSun", "Noto Sans CJK SC", "Noto Sans CJK"});
  font.setPixelSize(kFontPixels);
  setFont(font);
  if (!FOptions.TrayAvailable) FOptions.TrayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };

  CreateActions();
  CreateMenus();
  CreateTimers();
  CreateLayout();
  FormCreate();
}

TfrmMain::~TfrmMain() { FormDestroy(); }

void TfrmMain::CreateActions() {
  const auto make = [this](const char* name, const char* caption) {
    auto* action = new QAction(Q(caption), this);
    action->setObjectName(name);
    return action;
  };
  // The port commands and the connection commands belong to the port page
  // and the connection list; they come with them.
  AddAction = make("AddAction", "增加(&A)");
  RemoveAction = make("RemoveAction", "删除(&R)");
  AddAction->setEnabled(false);
  RemoveAction->setEnabled(false);
  miExit = make("miExit", "退出(&E)");
  ShowHostAction = make("ShowHostAction", "显示主机名(&S)");
  ShowHostAction->setCheckable(true);
  RegisteredAction = make("RegisteredAction", "&Registered Objects Only");
  RegisteredAction->setCheckable(true);
  RegisteredAction->setChecked(true);
  RegisteredAction->setVisible(false);
  AllowXMLAction = make("AllowXMLAction", "&Allow XML Packets");
  AllowXMLAction->setCheckable(true);
  AllowXMLAction->setVisible(false);
  DisconnectAction = make("DisconnectAction", "断开连接(&D)");
  DisconnectAction->setEnabled(false);
  N5 = make("N5", "开机自动运行");
  N5->setCheckable(true);
  N6 = make("N6", "数据备份设置");
  N6->setEnabled(static_cast<bool>(FOptions.BackupSettings));
  N9 = make("N9", "使用帮助");
  ApplyAction = make("ApplyAction", "应用");
  ApplyAction->setEnabled(false);

  miClose = make("miClose", "退出(&C)");
  miProperties = make("miProperties", "属性(&P)");
  QFont bold = miProperties->font();
  bold.setBold(true);
  miProperties->setFont(bold);

  connect(miExit, &QAction::triggered, this, [this] { miExitClick(); });
  connect(ShowHostAction, &QAction::toggled, this, [this](bool on) { FRows.SetShowHost(on); });
  connect(RegisteredAction, &QAction::toggled, this, [this](bool on) { FRows.SetRegisteredOnly(on); });
  connect(N5, &QAction::triggered, this, [this] { N5Click(); });
  connect(N6, &QAction::triggered, this, [this] { Guarded([this] { N6Click(); }); });
  connect(miClose, &QAction::triggered, this, [this] { miCloseClick(); });
  connect(miProperties, &QAction::triggered, this, [this] { miPropertiesClick(); });
}

void TfrmMain::CreateMenus() {
  MainMenu1 = new QMenuBar(this);
  MainMenu1->setObjectName("MainMenu1");
  QMenu* ports = MainMenu1->addMenu(Q("端口(&P)"));
  ports->addAction(AddAction);
  ports->addAction(RemoveAction);
  ports->addSeparator();
  ports->addAction(miExit);
  QMenu* connections = MainMenu1->addMenu(Q("连接(&C)"));
  connections->addAction(ShowHostAction);
  connections->addAction(RegisteredAction);
  connections->addAction(AllowXMLAction);
  connections->addSeparator();
  connections->addAction(DisconnectAction);
  QMenu* other = MainMenu1->addMenu(Q("其它功能(&O)"));
  other->addAction(N5);
  other->addSeparator();
  other->addAction(N6);
  other->addSeparator();
  other->addAction(N9);

  PopupMenu = new QMenu(this);
  PopupMenu->setObjectName("PopupMenu");
  PopupMenu->addAction(miClose);
  N1 = PopupMenu->addSeparator();
  N1->setObjectName("N1");
  PopupMenu->addAction(miProperties);
  PopupMenu->setDefaultAction(miProperties);
}

void TfrmMain::CreateTimers() {
  const auto make = [this](const char* name, std::chrono::milliseconds interval) {
    auto* timer = new QTimer(this);
    timer->setObjectName(name);
    timer->setInterval(interval);
    return timer;
  };
  UpdateTimer = make("UpdateTimer", FOptions.UpdateInterval);
  Timer1 = make("Timer1", FOptions.BackupInterval);
  Timer2 = make("Timer2", FOptions.RestoreFlagInterval);
  connect(UpdateTimer, &QTimer::timeout, this, [this] { Guarded([this] { UpdateTimerTimer(); }); });
  connect(Timer1, &QTimer::timeout, this, [this] { Guarded([this] { Timer1Timer(); }); });
  connect(Timer2, &QTimer::timeout, this, [this] { Guarded([this] { Timer2Timer(); }); });
  Timer1->start();
  Timer2->start();
}

void TfrmMain::CreateLayout() {
  // Left: the port list under its header.
  auto* portPanel = new QFrame(this);
  portPanel->setFixedWidth(kPortPanelWidth);
  auto* portHeader = new QLabel(Q("端口"), portPanel);
  portHeader->setFrameStyle(QFrame::Panel | QFrame::Raised);
  PortList = new QListWidget(portPanel);
  PortList->setObjectName("PortList");
  auto* portLayout = new QVBoxLayout(portPanel);
  portLayout->setContentsMargins(0, 0, 0, 0);
  portLayout->setSpacing(0);
  portLayout->addWidget(portHeader);
  portLayout->addWidget(PortList);

  // Right: the connection page with its status line, and the port page.
  Pages = new QTabWidget(this);
  Pages->setObjectName("Pages");
  StatPage = new QWidget;
  StatPage->setObjectName("StatPage");
  UserStatus = new QLabel(StatPage);
  UserStatus->setObjectName("UserStatus");
  UserStatus->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  auto* statLayout = new QVBoxLayout(StatPage);
  statLayout->addStretch(1);
  statLayout->addWidget(UserStatus);
  PropPage = new QWidget;
  PropPage->setObjectName("PropPage");
  Label2 = new QLabel(Q("0"), PropPage);
  Label2->setObjectName("Label2");
  auto* propLayout = new QVBoxLayout(PropPage);
  propLayout->addWidget(Label2);
  propLayout->addStretch(1);
  Pages->addTab(StatPage, Q("客户端连接状态"));
  Pages->addTab(PropPage, Q("属性"));

  auto* body = new QHBoxLayout;
  body->addWidget(portPanel);
  body->addWidget(Pages, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setMenuBar(MainMenu1);
  layout->addLayout(body);
  resize(kClientWidth, kClientHeight + MainMenu1->sizeHint().height());
  setMinimumSize(kMinimumWidth, kMinimumHeight);
}

void TfrmMain::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    FNotice.ReportError(e.what());
  }
}

// ---- creation and start ----

void TfrmMain::FormCreate() {
  Guarded([this] {
    if (!protocol::LoadWinSock2Events()) throw EError(kWinSockMissing);
    FExitRequested = false;
    FCurrentPort = -1;
    appserver::RestoreInProgress.store(0);
  });
}

void TfrmMain::StartConsole(bool serviceMode) {
  FServiceMode = serviceMode;
  // Every Linux desktop has a place for tray icons (or gets one later: the
  // shell watch); only the oldest Windows had none.
  FNoTray = false;
  if (FNoTray) {
    if (!serviceMode) throw EError(kNoTrayDesktop);
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);
    setFixedSize(size());
  }
  dispatch::LoadPortSettings(*this, dispatch::TServingContext{this, &FNotice, FOptions.Clock});

  // The tray set-up.
  if (serviceMode) {
    miClose->setVisible(false);
    N1->setVisible(false);
  }
  RefreshUserCount();
  AddTrayIcon();
  if (ShellSendsTaskbarCreated()) {
    FTaskbarCreatedMsg = sys::RegisterWindowMessage("TaskbarCreated");
  } else {
    UpdateTimer->start();
  }
}

void TfrmMain::ServiceStartNotify(com::WPARAM wParam) { StartConsole(wParam != 0); }

void TfrmMain::HandleMessage(const com::MSG& message) {
  if (message.message == WM_CONSOLE_START) {
    ServiceStartNotify(message.wParam);
  } else if (message.message == WM_CONSOLE_TRAY) {
    TrayIconNotify(static_cast<std::uint32_t>(message.lParam));
  } else if (FTaskbarCreatedMsg != 0 && message.message == FTaskbarCreatedMsg) {
    TaskbarCreated();
  }
}

void TfrmMain::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TfrmMain::FormShow() { Pages->setCurrentWidget(StatPage); }

void TfrmMain::Timer1Timer() {
  if (FOptions.DailyBackupCheck) FOptions.DailyBackupCheck();
}

void TfrmMain::Timer2Timer() { Label2->setText(QString::number(appserver::RestoreInProgress.load())); }

void TfrmMain::N6Click() {
  if (FOptions.BackupSettings) FOptions.BackupSettings();
}

// ---- the port list ----

dispatch::TSocketDispatcher& TfrmMain::AddPort(const std::string& text,
                                               std::unique_ptr<dispatch::TSocketDispatcher> dispatcher) {
  if (!dispatcher) throw EError("A port entry needs a dispatcher");
  FPorts.push_back(TPortEntry{text, std::move(dispatcher)});
  PortList->addItem(QString::fromStdString(text));
  return *FPorts.back().Dispatcher;
}

dispatch::TSocketDispatcher& TfrmMain::PortAt(int index) const {
  if (index < 0 || index >= PortCount()) throw EError("List index out of bounds (" + std::to_string(index) + ")");
  return *FPorts[static_cast<std::size_t>(index)].Dispatcher;
}

void TfrmMain::SelectPort(int index) {
  FCurrentPort = index;
  PortList->setCurrentRow(index);
}

void TfrmMain::SetShowHost(bool show) {
  FRows.SetShowHost(show);
  ShowHostAction->setChecked(show);
}

void TfrmMain::SetRegisteredOnly(bool registeredOnly) {
  FRows.SetRegisteredOnly(registeredOnly);
  RegisteredAction->setChecked(registeredOnly);
}

void TfrmMain::SavePortSettings() { dispatch::SavePortSettings(*this); }

// ---- the connection rows ----

void TfrmMain::AddConnectionRow(dispatch::TSocketDispatcherThread& thread) {
  FRows.AddConnectionRow(thread);
  RefreshUserCount();
}

void TfrmMain::RemoveConnectionRow(dispatch::TSocketDispatcherThread& thread) {
  FRows.RemoveConnectionRow(thread);
  RefreshUserCount();
}

void TfrmMain::RefreshUserCount() { UserStatus->setText(QString::fromStdString(FRows.UserStatus())); }

}  // namespace ss::console
