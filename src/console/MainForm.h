// TfrmMain: the console window, the program's one permanent window, made
// hidden at start and reached through the tray icon. It is a view: it owns
// the port list (dispatch::TPortList: LoadPortSettings fills it, it owns
// every dispatcher), the connection rows (dispatch::TConnectionRows, the
// serving core's console) and the property page's rules
// (dispatch::TPortPageRules), shows the list and the rows through two item
// models, and wires the widgets to them. Besides it holds the main and tray
// menus, the tray icon with its shell watch, and three timers (shell watch,
// backup clock, restore flag display).
//
// Commands live in one TActionList: their update rules are re-evaluated when
// the application is idle and right before they run.
//
// The property page edits the current port in memory: a change takes effect
// when it is applied (the port is closed, changed and reopened) and reaches
// the settings store when the window closes. Values outside the up-downs'
// ranges are shown as they are and refused on apply before the port closes.
//
// Close rules: every close runs FormCloseQuery, which applies pending port
// changes, asks before an exit with clients connected, and saves the port
// settings; an accepted close hides the window. The tray's "退出(&C)" closes
// and then asks the application to terminate (TConsoleOptions::Terminate).
// Destroying the window removes the tray icon and frees every dispatcher,
// which closes the ports and ends their connections.
//
// Threads: everything here runs on the main thread, except the rows'
// registered-only switch, which the accept threads read (an atomic).
// Connection rows are added and removed inside the connection threads'
// synchronised calls.
#pragma once

#include <QDialog>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dispatch/ConnectionRows.h"
#include "dispatch/PortList.h"
#include "dispatch/PortPageRules.h"
#include "dispatch/ServingClock.h"
#include "platform/comrt/MessageQueue.h"
#include "platform/sys/OperatorNotice.h"

class QAction;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QMenuBar;
class QPushButton;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
class QTreeView;
class QWidget;

namespace ss::console {

class TActionList;
class TConnectionModel;
class TPortListModel;
class TUpDown;

struct TConsoleOptions {
  // Boxes and the application's error report; must outlive the window.
  sys::IOperatorNotice* Notice = nullptr;
  // The application is asked to terminate (the COM server's termination
  // check, then the end of the message loop); true when it will end.
  // Null: nothing ends (the window only closes).
  std::function<bool()> Terminate;
  // The connection threads' idle clock; null: the system clock.
  std::shared_ptr<dispatch::IServingClock> Clock;
  // Whether a notification area is there to hold the icon; null: Qt's
  // QSystemTrayIcon::isSystemTrayAvailable.
  std::function<bool()> TrayAvailable;
  // The Run value's text; empty: the running executable's full path.
  std::string ExecutablePath;
  std::chrono::milliseconds UpdateInterval{2000};   // shell watch
  std::chrono::milliseconds BackupInterval{55000};  // backup clock
  std::chrono::milliseconds RestoreFlagInterval{1000};
  // The backup clock's daily check (Timer1); null: nothing to check.
  std::function<void()> DailyBackupCheck;
  // Opens the backup and restore dialog ("数据备份设置"); null: the item
  // stays disabled.
  std::function<void()> BackupSettings;
  // The host name of a dotted address, empty when it has none; null: the
  // system's reverse lookup.
  std::function<std::string(const std::string& address)> ReverseLookup;
};

// The shell's record of the tray icon as last registered.
struct TTrayData {
  std::uint32_t uID = 0;
  std::uint32_t uCallbackMessage = 0;
  std::string szTip;  // the caption, cut to what the tip field holds
};

class TfrmMain final : public QDialog {
 public:
  // Creates the window hidden and runs FormCreate.
  explicit TfrmMain(TConsoleOptions options, QWidget* parent = nullptr);
  ~TfrmMain() override;

  // ---- start ----
  // Sets the run mode, loads the ports (LoadPortSettings) and sets up the
  // tray. Raises what the load raises; the tray set-up is then skipped.
  void StartConsole(bool serviceMode);
  // WM_CONSOLE_START: StartConsole(wParam != 0).
  void ServiceStartNotify(com::WPARAM wParam);
  // A message of the main thread's queue that is neither a task nor a timer.
  void HandleMessage(const com::MSG& message);

  // ---- the models ----
  const dispatch::TPortList& Ports() const noexcept { return FPortList; }
  const dispatch::TConnectionRows& Rows() const noexcept { return FRows; }
  // The list itself, for the control channel's port changes (through rules
  // of its own) and read-outs; main thread.
  dispatch::TPortList& PortListForControl() noexcept { return FPortList; }
  const dispatch::TServingContext& ServingContext() const noexcept { return FContext; }
  // Closes the connections of the rows with these ids as "断开连接(&D)"
  // does, without its question; returns the ids that had rows.
  std::vector<std::uint64_t> DisconnectRows(const std::vector<std::uint64_t>& ids);
  int PortCount() const { return FPortList.PortCount(); }
  dispatch::TSocketDispatcher& PortAt(int index) const { return FPortList.PortAt(index); }
  int ConnectionCount() const { return FRows.RowCount(); }
  bool ShowHost() const { return FRows.ShowHost(); }
  bool RegisteredOnly() const { return FRows.RegisteredOnly(); }
  // Makes entry index (-1: the first) the current port and shows it on the
  // page (the rules' Select); an error puts the highlight back and passes on.
  void SelectPort(int index);
  // The page's four fields as the rules take them.
  dispatch::TPortFields Fields() const;
  // The status line: "当前  %d  用户连接" with the number of rows.
  void RefreshUserCount();
  // The port list's entry texts, in list order.
  std::vector<std::string> PortTexts() const;
  TActionList& Actions() const noexcept { return *FActions; }

  // ---- handlers (the form's events and commands) ----
  void FormCreate();
  void FormShow();
  // The close query: true when the close is accepted. Raises what applying
  // or saving raises (the close is then refused).
  bool FormCloseQuery();
  void FormDestroy();
  void miCloseClick();
  void miPropertiesClick();
  void miExitClick();
  void TrayIconNotify(std::uint32_t mouseMessage);
  void TaskbarCreated();
  void UpdateTimerTimer();
  void N5Click();
  void N6Click();
  void Timer1Timer();
  void Timer2Timer();
  void AddTrayIcon();
  // The property page's commands.
  void PortListClick();
  void miAddClick();
  void RemovePortActionExecute();
  bool RemovePortActionUpdate() const;
  // Applies the current port's pending changes: asks first when clients are
  // connected, closes the port, sets its four settings, reopens it. Steps
  // done are not undone when a later one fails; the port then stays closed
  // and the marks stay.
  void ApplyActionExecute();
  bool ApplyActionUpdate() const;
  void UpDownClick(TUpDown& upDown);
  // Leaving a numeric field: the port field must hold an integer.
  void IntegerExit();
  // The connection list's commands.
  void ShowHostActionExecute();
  void miDisconnectClick();
  bool DisconnectActionUpdate() const;
  void RegisteredActionExecute();
  void AllowXMLExecute();
  void ConnectionListColumnClick(int column);
  // Saves the settings as an accepted close does, without asking anything
  // (the ordered end on SIGTERM or SIGINT).
  void SaveOnStop();
  // Whether the shell announces a new taskbar with "TaskbarCreated".
  static bool ShellSendsTaskbarCreated();

  // ---- state, for the start-up and the tests ----
  bool ExitRequested() const noexcept { return FExitRequested; }
  bool ServiceMode() const noexcept { return FServiceMode; }
  int CurrentPort() const noexcept { return FRules.Current(); }
  std::uint32_t TaskbarCreatedMessage() const noexcept { return FTaskbarCreatedMsg; }
  const TTrayData& TrayData() const noexcept { return FTrayData; }

 protected:
  void showEvent(QShowEvent* event) override;
  // Every close of the shown window (close box, Escape, "退出(&E)") comes
  // here; a refused close query keeps the window.
  void done(int result) override;
  // IntegerExit for the numeric fields losing the focus inside the window.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateActions();
  void CreateMenus();
  void CreateTimers();
  void CreateLayout();
  QWidget* CreateStatPage();
  QWidget* CreatePropPage();
  void BindCommands();
  // The page shows the current port, or empty disabled fields.
  void ShowCurrentPort();
  void HighlightPort(int index);
  void ClearModifiedMarks();
  // Runs handler; an error it raises goes to the application's error report.
  void Guarded(const std::function<void()>& handler);
  void BringToFront();

  // The form's components, named as the form names them; each carries its
  // name as its objectName too (the tests find them by it).
  QMenuBar* MainMenu1 = nullptr;
  QMenu* PopupMenu = nullptr;
  QAction* miClose = nullptr;
  QAction* N1 = nullptr;
  QAction* miProperties = nullptr;
  QAction* miAdd = nullptr;
  QAction* RemovePortAction = nullptr;  // the menu item "删除(&R)"
  QAction* miExit = nullptr;
  QAction* ShowHostAction = nullptr;    // the menu item "显示主机名(&S)"
  QAction* RegisteredAction = nullptr;  // hidden
  QAction* AllowXML = nullptr;          // hidden
  QAction* DisconnectAction = nullptr;  // the menu item "断开连接(&D)"
  QAction* N5 = nullptr;
  QAction* N6 = nullptr;
  QAction* N9 = nullptr;
  QAction* ApplyAction = nullptr;
  QListView* PortList = nullptr;
  QTabWidget* Pages = nullptr;
  QWidget* StatPage = nullptr;
  QWidget* PropPage = nullptr;
  QTreeView* ConnectionList = nullptr;
  QLabel* UserStatus = nullptr;
  QLabel* Label2 = nullptr;
  QLineEdit* PortNo = nullptr;
  QLineEdit* ThreadSize = nullptr;
  QLineEdit* Timeout = nullptr;
  QLineEdit* InterceptGUID = nullptr;
  TUpDown* PortUpDown = nullptr;
  TUpDown* ThreadUpDown = nullptr;
  TUpDown* TimeoutUpDown = nullptr;
  QPushButton* ApplyButton = nullptr;
  QTimer* UpdateTimer = nullptr;
  QTimer* Timer1 = nullptr;
  QTimer* Timer2 = nullptr;

  TConsoleOptions FOptions;
  sys::IOperatorNotice& FNotice;
  dispatch::TConnectionRows FRows;
  dispatch::TServingContext FContext;
  dispatch::TPortList FPortList{FRows};
  dispatch::TPortPageRules FRules{FPortList, FContext, FNotice};
  TPortListModel* FPortModel = nullptr;
  TConnectionModel* FConnectionModel = nullptr;
  TActionList* FActions = nullptr;
  QSystemTrayIcon* FTrayIcon = nullptr;

  TTrayData FTrayData;
  std::uint32_t FTaskbarCreatedMsg = 0;
  bool FExitRequested = false;
  bool FShellPresent = false;
  bool FServiceMode = false;
  bool FNoTray = false;
  bool FAutoRun = false;  // the mark of "开机自动运行": unchecked at every start
  bool FDestroyed = false;
};

}  // namespace ss::console
