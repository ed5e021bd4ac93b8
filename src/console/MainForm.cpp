// TfrmMain: creation, layout, start, the port list and the connection rows.
#include "console/MainForm.h"

#include <QAction>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QShowEvent>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>

#include "appserver/db/RestoreFlag.h"
#include "console/ActionList.h"
#include "console/ConsoleTexts.h"
#include "console/PortListModel.h"
#include "console/PortPanel.h"
#include "console/QtText.h"
#include "dispatch/SocketDispatcher.h"
#include "platform/base/Errors.h"
#include "platform/base/ScopeGuard.h"
#include "dispatch/PortSettings.h"
#include "platform/sys/WindowMessages.h"
#include "protocol/SocketTransport.h"

namespace ss::console {
namespace {

// Client area and smallest outer size of the window, in pixels.
constexpr int kClientWidth = 501;
constexpr int kClientHeight = 432;
constexpr int kMinimumWidth = 437;
constexpr int kMinimumHeight = 478;
constexpr int kFontPixels = 12;

}  // namespace

// FNotice binds to *FOptions.Notice, so options must carry a notice. The Create steps run in
// order: actions first, because the menus and BindCommands use them; FormCreate runs last.
TfrmMain::TfrmMain(TConsoleOptions options, QWidget* parent)
    : QDialog(parent),
      FOptions(std::move(options)),
      FNotice(*FOptions.Notice),
      FContext{&FRows, &FNotice, FOptions.Clock} {
  // Rows are shown: they come on the main thread.
  FRows.SetRowsFromAnyThread(false);
  FRows.SetReverseLookup(FOptions.ReverseLookup);
  setObjectName("frmMain");
  setWindowTitle(Q(kCaption));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  QFont font;
  font.setFamilies({Q("宋体"), "SimSun", "Noto Sans CJK SC", "Noto Sans CJK"});
  font.setPixelSize(kFontPixels);
  setFont(font);
  // When the caller gives no tray check, Qt's own system-tray test is used.
  if (!FOptions.TrayAvailable) FOptions.TrayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };

  CreateActions();
  CreateMenus();
  CreateTimers();
  CreateLayout();
  BindCommands();
  FormCreate();
}

TfrmMain::~TfrmMain() { FormDestroy(); }

void TfrmMain::CreateActions() {
  // checked: -1 not checkable, 0 or 1 checkable with that mark.
  const auto make = [this](const char* name, const char* caption, int checked = -1, bool visible = true) {
    auto* action = new QAction(Q(caption), this);
    action->setObjectName(name);
    action->setCheckable(checked >= 0);
    action->setChecked(checked == 1);
    action->setVisible(visible);
    return action;
  };
  miAdd = make("miAdd", "增加(&A)");
  RemovePortAction = make("RemovePortAction", "删除(&R)");
  miExit = make("miExit", "退出(&E)");
  // The menu shows its own caption for the show-host and disconnect
  // commands ("&Show Host Name" and "&Disconnect" are the commands' names).
  ShowHostAction = make("ShowHostAction", "显示主机名(&S)", 0);
  RegisteredAction = make("RegisteredAction", "&Registered Objects Only", 1, false);
  AllowXML = make("AllowXML", "&Allow XML Packets", 1, false);
  DisconnectAction = make("DisconnectAction", "断开连接(&D)");
  N5 = make("N5", "开机自动运行", 0);
  N6 = make("N6", "数据备份设置");
  // N6 is enabled only when a backup-settings hook was given.
  N6->setEnabled(static_cast<bool>(FOptions.BackupSettings));
  N9 = make("N9", "使用帮助");
  ApplyAction = make("ApplyAction", "应用(&A)");

  miClose = make("miClose", "退出(&C)");
  miProperties = make("miProperties", "属性(&P)");
  QFont bold = miProperties->font();
  bold.setBold(true);
  miProperties->setFont(bold);

  // These actions connect directly. The ones bound in BindCommands go through the action list
  // instead, which also supplies their update checks.
  connect(miExit, &QAction::triggered, this, [this] { miExitClick(); });
  connect(N5, &QAction::triggered, this, [this] { N5Click(); });
  connect(N6, &QAction::triggered, this, [this] { Guarded([this] { N6Click(); }); });
  connect(miClose, &QAction::triggered, this, [this] { miCloseClick(); });
  connect(miProperties, &QAction::triggered, this, [this] { miPropertiesClick(); });
}

void TfrmMain::BindCommands() {
  FActions = new TActionList(this);
  // Any exception thrown by a bound command reaches the operator as an error report.
  FActions->SetErrorReport([this](const std::exception& e) { FNotice.ReportError(e.what()); });
  FActions->Add(miAdd, [this] { miAddClick(); });
  FActions->Add(RemovePortAction, [this] { RemovePortActionExecute(); }, [this] { return RemovePortActionUpdate(); });
  FActions->Add(ApplyAction, [this] { ApplyActionExecute(); }, [this] { return ApplyActionUpdate(); });
  FActions->Add(ShowHostAction, [this] { ShowHostActionExecute(); });
  FActions->Add(DisconnectAction, [this] { miDisconnectClick(); }, [this] { return DisconnectActionUpdate(); });
  FActions->Add(RegisteredAction, [this] { RegisteredActionExecute(); });
  FActions->Add(AllowXML, [this] { AllowXMLExecute(); });
}

void TfrmMain::CreateMenus() {
  MainMenu1 = new QMenuBar(this);
  MainMenu1->setObjectName("MainMenu1");
  // Null stands for a separator.
  const auto menu = [this](const char* caption, std::initializer_list<QAction*> items) {
    QMenu* made = MainMenu1->addMenu(Q(caption));
    for (QAction* item : items) {
      if (item != nullptr) made->addAction(item);
      else made->addSeparator();
    }
  };
  menu("端口(&P)", {miAdd, RemovePortAction, nullptr, miExit});
  menu("连接(&C)", {ShowHostAction, RegisteredAction, AllowXML, nullptr, DisconnectAction});
  menu("其它功能(&O)", {N5, nullptr, N6, nullptr, N9});

  PopupMenu = new QMenu(this);
  PopupMenu->setObjectName("PopupMenu");
  PopupMenu->addAction(miClose);
  // N1 is kept so that service mode can hide it together with miClose.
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
  // UpdateTimer is only created here. StartConsole starts it when the shell sends no
  // TaskbarCreated, whereas Timer1 and Timer2 run from construction on.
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
  FPortModel = new TPortListModel(FPortList, this);
  auto* portPanel = new TPortPanel(FPortModel, this);
  PortList = portPanel->PortList;
  connect(PortList->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { Guarded([this] { PortListClick(); }); });
  // The list and the page follow the port list: its entries, texts and the
  // current port (a port made current anew is shown with clear marks).
  FPortList.SetOnChanged([this, shown = -2]() mutable {
    FPortModel->Follow();
    HighlightPort(FRules.Current());
    if (shown != FRules.Current()) ShowCurrentPort();
    shown = FRules.Current();
  });

  // Right: the connection page with its status line, and the port page.
  Pages = new QTabWidget(this);
  Pages->setObjectName("Pages");
  Pages->addTab(CreateStatPage(), Q("客户端连接状态"));
  Pages->addTab(CreatePropPage(), Q("属性"));

  auto* body = new QHBoxLayout;
  body->addWidget(portPanel);
  body->addWidget(Pages, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setMenuBar(MainMenu1);
  layout->addLayout(body);
  resize(kClientWidth, kClientHeight + MainMenu1->sizeHint().height());
  setMinimumSize(kMinimumWidth, kMinimumHeight);
}

// Runs a handler from a Qt signal and reports its exception as an operator error instead of
// letting it leave the slot.
void TfrmMain::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    FNotice.ReportError(e.what());
  }
}

// ---- creation and start ----

void TfrmMain::FormCreate() {
  // A failed socket check is reported here and construction goes on. The exit flag and the restore
  // counter are reset only when the check passes.
  Guarded([this] {
    if (!protocol::LoadWinSock2Events()) throw EError(kWinSockMissing);
    FExitRequested = false;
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
  {
    // The menu shows the switches as loaded, also when a port failed.
    const base::TScopeGuard marks([this] {
      ShowHostAction->setChecked(FRows.ShowHost());
      RegisteredAction->setChecked(FRows.RegisteredOnly());
    });
    // If loading throws, the guard still updates the menu checks, and the exception then leaves
    // StartConsole.
    dispatch::LoadPortSettings(FPortList, FContext);
  }

  // The tray set-up.
  if (serviceMode) {
    // Service mode hides the close item together with its separator.
    miClose->setVisible(false);
    N1->setVisible(false);
  }
  RefreshUserCount();
  AddTrayIcon();
  // When the shell sends TaskbarCreated, its registered message number is kept for HandleMessage;
  // otherwise UpdateTimer polls instead.
  if (ShellSendsTaskbarCreated()) {
    FTaskbarCreatedMsg = sys::RegisterWindowMessage("TaskbarCreated");
  } else {
    UpdateTimer->start();
  }
}

// A nonzero wParam starts the console in service mode.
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
  // Only show events the program causes switch to the connection page. Spontaneous ones from the
  // window system leave the current page.
  if (!event->spontaneous()) FormShow();
}

void TfrmMain::FormShow() { Pages->setCurrentWidget(StatPage); }

void TfrmMain::Timer1Timer() {
  if (FOptions.DailyBackupCheck) FOptions.DailyBackupCheck();
}

// Label2 shows the restore counter's current value on each Timer2 tick.
void TfrmMain::Timer2Timer() { Label2->setText(QString::number(appserver::RestoreInProgress.load())); }

void TfrmMain::N6Click() {
  if (FOptions.BackupSettings) FOptions.BackupSettings();
}

}  // namespace ss::console
