// TfrmMain: the console window, the program's one permanent window, made
// hidden at start and reached through the tray icon. It holds the port list
// (it is the serving core's IPortList: LoadPortSettings fills it and the
// window owns every dispatcher), the connection rows (it is the serving
// core's IConnectionConsole), the main and tray menus, the tray icon with
// its shell watch, and three timers (shell watch, backup clock, restore
// flag display).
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
// removed inside the connection threads' synchronised calls.
#pragma once

#include <QDialog>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dispatch/ConnectionRows.h"
#include "dispatch/PortSettings.h"
#include "dispatch/ServingClock.h"
#include "platform/com/MessageQueue.h"
#include "platform/sys/OperatorNotice.h"

class QAction;
class QLabel;
class QListWidget;
class QMenu;
class QMenuBar;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
class QWidget;

namespace ss::console {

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
  void SelectPort(int index) override;
  bool ShowHost() const override { return FRows.ShowHost(); }
  void SetShowHost(bool show) override;
  bool RegisteredOnly() const override { return FRows.RegisteredOnly(); }
  void SetRegisteredOnly(bool registeredOnly) override;

  // ---- IConnectionConsole ----
  void AddConnectionRow(dispatch::TSocketDispatcherThread& thread) override;
  void RemoveConnectionRow(dispatch::TSocketDispatcherThread& thread) override;
  int ConnectionCount() const { return FRows.RowCount(); }
  void RefreshUserCount();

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
  // The apply command of the property page: applies the current port's
  // pending changes (the page brings them).
  void ApplyActionExecute() {}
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
  const dispatch::TConnectionRows& Rows() const noexcept { return FRows; }
  QSystemTrayIcon* TrayIcon() const noexcept { return FTrayIcon; }

  // The form's components, named as the form names them.
  QMenuBar* MainMenu1 = nullptr;
  QMenu* PopupMenu = nullptr;
  QAction* miClose = nullptr;
  QAction* N1 = nullptr;
  QAction* miProperties = nullptr;
  QAction* AddAction = nullptr;
  QAction* RemoveAction = nullptr;
  QAction* miExit = nullptr;
  QAction* ShowHostAction = nullptr;
  QAction* RegisteredAction = nullptr;
  QAction* AllowXMLAction = nullptr;
  QAction* DisconnectAction = nullptr;
  QAction* N5 = nullptr;
  QAction* N6 = nullptr;
  QAction* N9 = nullptr;
  QAction* ApplyAction = nullptr;
  QListWidget* PortList = nullptr;
  QTabWidget* Pages = nullptr;
  QWidget* StatPage = nullptr;
  QWidget* PropPage = nullptr;
  QLabel* UserStatus = nullptr;
  QLabel* Label2 = nullptr;
  QTimer* UpdateTimer = nullptr;
  QTimer* Timer1 = nullptr;
  QTimer* Timer2 = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  // Every close of the shown window (close box, Escape, "退出(&E)") comes
  // here; a refused close query keeps the window.
  void done(int result) override;

 private:
  struct TPortEntry {
    std::string Text;
    std::unique_ptr<dispatch::TSocketDispatcher> Dispatcher;
  };

  void CreateActions();
  void CreateMenus();
  void CreateTimers();
  void CreateLayout();
  // Runs handler; an error it raises goes to the application's error report.
  void Guarded(const std::function<void()>& handler);
  void SavePortSettings();
  void BringToFront();

  TConsoleOptions FOptions;
  sys::IOperatorNotice& FNotice;
  dispatch::TConnectionRows FRows;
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
};

}  // namespace ss::console
