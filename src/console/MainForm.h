// TfrmMain: the console window, the program's one permanent window, made
// hidden at start and reached through the tray icon. It holds the port list
// (it is the serving core's IPortList: LoadPortSettings fills it and the
// window owns every dispatcher) with the page "属性" that edits the current
// port, the connection list on the page "客户端连接状态" (it is the serving
// core's IConnectionConsole), the main and tray menus, the tray icon with
// its shell watch, and three timers (shell watch, backup clock, restore
// flag display).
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
// Threads: everything here runs on the main thread, except RegisteredOnly,
// which the accept threads read (an atomic). Connection rows are added and
// removed inside the connection threads' synchronised calls; a row's thread
// is valid as long as the row exists (the thread removes it before it ends
// or serves another connection), and the list never owns it.
#pragma once

#include <QDialog>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dispatch/ConnectionConsole.h"
#include "dispatch/ConnectionRows.h"
#include "dispatch/PortSettings.h"
#include "dispatch/ServingClock.h"
#include "platform/com/MessageQueue.h"
#include "platform/sys/OperatorNotice.h"

class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QMenuBar;
class QPushButton;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
class QTreeWidget;
class QWidget;

namespace ss::console {

class TActionList;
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

class TfrmMain final : public QDialog, public dispatch::IPortList, public dispatch::IConnectionConsole {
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

  // ---- IPortList ----
  dispatch::TSocketDispatcher& AddPort(const std::string& text,
                                       std::unique_ptr<dispatch::TSocketDispatcher> dispatcher) override;
  int PortCount() const override { return static_cast<int>(FPorts.size()); }
  dispatch::TSocketDispatcher& PortAt(int index) const override;
  // Makes entry index (-1: the first) the current port and shows it on the
  // page. Pending changes of the port that was current are applied first; an
  // error there puts the highlight back and passes on, the current port
  // staying as it was.
  void SelectPort(int index) override;
  bool ShowHost() const override;
  void SetShowHost(bool show) override;
  bool RegisteredOnly() const override { return FRegisteredOnly.load(std::memory_order_acquire); }
  void SetRegisteredOnly(bool registeredOnly) override;

  // ---- IConnectionConsole ----
  void AddConnectionRow(dispatch::TSocketDispatcherThread& thread) override;
  void RemoveConnectionRow(dispatch::TSocketDispatcherThread& thread) override;
  int ConnectionCount() const;
  // The connection thread of a row (valid while the row exists).
  const dispatch::TSocketDispatcherThread* RowThread(int row) const;
  // The rows as plain values, in list order: each with its Id (numbered
  // from 1 as rows are added), port, address, host text and the thread's
  // activity time when it was added.
  std::vector<dispatch::TConnectionRow> ConnectionRowList() const;
  // Closes the connections of the rows with these ids as "断开连接(&D)"
  // does, without its question; each thread removes its own row. Returns
  // the ids found (the others have gone or never were).
  std::vector<std::uint64_t> DisconnectRows(const std::vector<std::uint64_t>& ids);
  // The status line: "当前  %d  用户连接" with the number of rows.
  void RefreshUserCount();

  // ---- the property page ----
  // The dispatcher of the current port; raises when none is current.
  dispatch::TSocketDispatcher& CurrentDispatcher() const;
  // The three numeric fields converted in order; the first that is not an
  // integer raises "'%s' is not a valid integer value". Changes nothing.
  void ValidateNumericFields() const;
  void ClearModifiedMarks();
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
  // The sort rule: the user locale's case-insensitive text comparison;
  // negative, 0 or positive as a sorts before, with or after b.
  static int ConnectionListCompare(const QString& a, const QString& b);
  // Saves the settings as an accepted close does, without asking anything
  // (the ordered end on SIGTERM or SIGINT).
  void SaveOnStop();
  // Whether the shell announces a new taskbar with "TaskbarCreated".
  static bool ShellSendsTaskbarCreated();

  // ---- state, for the start-up and the tests ----
  bool ExitRequested() const noexcept { return FExitRequested; }
  bool ServiceMode() const noexcept { return FServiceMode; }
  int CurrentPort() const noexcept { return FCurrentPort; }
  std::uint32_t TaskbarCreatedMessage() const noexcept { return FTaskbarCreatedMsg; }
  const TTrayData& TrayData() const noexcept { return FTrayData; }
  QSystemTrayIcon* TrayIcon() const noexcept { return FTrayIcon; }

  // The form's components, named as the form names them.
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
  QListWidget* PortList = nullptr;
  QTabWidget* Pages = nullptr;
  QWidget* StatPage = nullptr;
  QWidget* PropPage = nullptr;
  QTreeWidget* ConnectionList = nullptr;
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

 protected:
  void showEvent(QShowEvent* event) override;
  // Every close of the shown window (close box, Escape, "退出(&E)") comes
  // here; a refused close query keeps the window.
  void done(int result) override;
  // IntegerExit for the numeric fields losing the focus inside the window.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct TPortEntry {
    std::string Text;
    std::unique_ptr<dispatch::TSocketDispatcher> Dispatcher;
  };

  void CreateActions();
  void CreateMenus();
  void CreateTimers();
  void CreateLayout();
  QWidget* CreateStatPage();
  QWidget* CreatePropPage();
  void BindCommands();
  void ShowPortValues();
  void EnablePortFields(bool enabled);
  void HighlightPort(int index);
  // The host column's text for a client address.
  std::string HostText(const std::string& address) const;
  // Runs handler; an error it raises goes to the application's error report.
  void Guarded(const std::function<void()>& handler);
  void SavePortSettings();
  void BringToFront();
  // Closes the client sockets of threads under the current port's socket
  // lock (the one a port's close takes too).
  void CloseClients(const std::vector<const dispatch::TSocketDispatcherThread*>& threads);

  TConsoleOptions FOptions;
  sys::IOperatorNotice& FNotice;
  dispatch::TServingContext FContext;
  std::atomic<bool> FRegisteredOnly{true};
  TActionList* FActions = nullptr;
  std::vector<TPortEntry> FPorts;
  QSystemTrayIcon* FTrayIcon = nullptr;

  TTrayData FTrayData;
  std::uint32_t FTaskbarCreatedMsg = 0;
  bool FExitRequested = false;
  bool FShellPresent = false;
  bool FServiceMode = false;
  bool FNoTray = false;
  int FCurrentPort = -1;
  bool FAutoRun = false;  // the mark of "开机自动运行": unchecked at every start
  bool FDestroyed = false;
  std::uint64_t FRowsAdded = 0;  // numbers the rows
};

}  // namespace ss::console
