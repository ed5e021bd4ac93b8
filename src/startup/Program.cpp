#include "startup/Program.h"

#include <cxxabi.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <QApplication>
#include <QSessionManager>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include "appserver/comserver/ComServer.h"
#include "appserver/db/SiteDatabase.h"
#include "console/ConsoleBackup.h"
#include "console/ConsoleNotice.h"
#include "console/ConsoleTexts.h"
#include "console/MainForm.h"
#include "console/QueuePump.h"
#include "control/ControlChannel.h"
#include "control/ControlCommands.h"
#include "control/MainThreadCalls.h"
#include "appserver/db/SQLConnection.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/service/EventLog.h"
#include "platform/service/Watchdog.h"
#include "platform/sys/NamedMutex.h"
#include "platform/sys/ProcessPaths.h"
#include "platform/sys/StopSignals.h"
#include "platform/sys/ServerProcess.h"
#include "startup/ProgramControl.h"
#include "startup/RunMode.h"
#include "startup/ServiceApplication.h"
#include "startup/SocketService.h"

namespace ss::startup {

namespace {

// The test hooks of the daily backup (kTestLocalTimeVariable and
// kTestBackupIntervalVariable); without them, the system's clock and the
// console's interval.
void ApplyBackupTestHooks(console::TConsoleOptions& options, console::TConsoleBackupSettings& backup) {
  if (const char* fixed = std::getenv(kTestLocalTimeVariable); fixed != nullptr && *fixed != '\0') {
    backup::TLocalTime time;
    if (std::sscanf(fixed, "%d-%d-%d %d:%d:%d", &time.Year, &time.Month, &time.Day, &time.Hour, &time.Minute,
                    &time.Second) == 6)
      backup.Clock = [time] { return time; };
  }
  if (const char* interval = std::getenv(kTestBackupIntervalVariable); interval != nullptr && *interval != '\0') {
    const long milliseconds = std::strtol(interval, nullptr, 10);
    if (milliseconds > 0) options.BackupInterval = std::chrono::milliseconds(milliseconds);
  }
}

}  // namespace

std::string ErrorClassName(const std::exception& error) {
  const char* raw = typeid(error).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : raw;
  std::free(demangled);
  if (const std::size_t colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
  return name;
}

TProgram::TProgram(std::vector<std::string> arguments, console::TConsoleNotice& notice,
                   sys::TStopSignals& stopSignals)
    : FArguments(std::move(arguments)),
      FNotice(notice),
      FStopSignals(stopSignals),
      FReports(std::shared_ptr<void>(), &notice),
      FEventLog(std::make_unique<service::TEventLog>()),
      FStopQueued(std::make_shared<com::TEvent>()) {}

TProgram::~TProgram() { Finish(); }

int TProgram::Run() {
  if (FNotice.Headless()) {
    // Nobody sees a box without a display: each one is kept in the event log
    // as well as on standard error (service mode routes its own on top).
    FNotice.SetEventLog([this](const std::string& caption, const std::string& text) {
      LogEvent(service::EVENTLOG_ERROR_TYPE, "[" + caption + "] " + text);
    });
  }
  const bool installing = InstallSwitchGiven(FArguments);
  if (!installing) {
    // Held for the life of the process: the system lets it go at the end.
    const sys::TMutexHandle mutex = sys::CreateMutex(kMutexName);
    if (mutex.LastError == sys::ERROR_ALREADY_EXISTS) {
      FNotice.MessageBox(kAlreadyRunning, console::kCaption, sys::MB_OK | sys::MB_ICONERROR);
      return 0;
    }
  }
  if (installing || IsServiceAccount()) return RunService();
  return RunDesktop();
}

bool TProgram::Initialise() {
  appserver::TComServerOptions options;
  options.Arguments = FArguments;
  options.MessageBoxes = FReports;
  options.ObjectSettings.ErrorReport = FReports;
  FComServer = std::make_unique<appserver::TComServer>(std::move(options));
  const bool serve = FComServer->Start();
  FMainQueue = com::TMessageQueue::Current();
  FWatchdog = std::make_shared<service::TWatchdog>(service::TWatchdog::ExpectedInterval());
  if (serve && FWatchdog->Enabled()) {
    FMainQueue->SetTimer(0, static_cast<com::UINT>(FWatchdog->BeatInterval().count()),
                         [watchdog = FWatchdog](com::UINT_PTR) { watchdog->Beat(); });
  }
  return serve;
}

void TProgram::CreateConsole(bool serviceMode) {
  console::TConsoleOptions options;
  options.Notice = &FNotice;
  options.Terminate = [this] { return AskTerminate(); };
  options.ExecutablePath = FComServer->ExecutablePath();
  console::TConsoleBackupSettings backup;
  backup.ProgramFolder = base::FolderOf(FComServer->ExecutablePath());
  backup.Notice = &FNotice;
  backup.Home = serviceMode ? backup::TBackupHome::ServiceState : backup::TBackupHome::BesideDatabase;
  backup.LogNote = [this](const std::string& note) { LogEvent(service::EVENTLOG_INFORMATION_TYPE, note); };
  backup.KeepAlive = [watchdog = FWatchdog] { watchdog->Beat(); };
  ApplyBackupTestHooks(options, backup);
  FBackup = std::make_unique<console::TConsoleBackup>(std::move(backup));
  FBackup->Attach(options, [this] { return FConsole.get(); });
  FConsole = std::make_unique<console::TfrmMain>(std::move(options));
  FPump = std::make_unique<console::TQueuePump>(
      FMainQueue, FNotice, [this](const com::MSG& message) { HandleMessage(message); },
      [this] { FMainLoop.Quit(0); });
}

int TProgram::RunDesktop() {
  try {
    if (!Initialise()) return 0;
    CreateConsole(false);
    FConsole->StartConsole(false);
  } catch (const std::exception& e) {
    ShowApplicationError(e);
    return 1;
  }
  OpenControlChannel(false);
  // The watcher may outlive the program: it holds what it posts to.
  FStopSignals.Watch([queue = FMainQueue, queued = FStopQueued](int signal) {
    queue->Post(WM_STOP_SIGNAL, signal, 0);
    queued->Set();
  });
  // The session's end asks as the tray's exit does; a No keeps the session.
  QObject::connect(qApp, &QGuiApplication::commitDataRequest, qApp, [this](QSessionManager& manager) {
    bool agreed = false;
    try {
      agreed = FConsole->FormCloseQuery() && FComServer->TerminationCheck();
    } catch (const std::exception& e) {
      FNotice.ReportError(e.what());
    }
    if (!agreed) manager.cancel();
  });
  RunMessageLoop();
  return 0;
}

// ---- service mode: the application as the service application sees it ----

void TProgram::PostConsoleStart() { FMainQueue->Post(console::WM_CONSOLE_START, 1, 0); }

void TProgram::PostQuit() {
  FMainQueue->PostQuit(0);
  FStopQueued->Set();
}

void TProgram::ProcessMessages() { RunMessageLoop(); }

void TProgram::Terminate() { FComServer->TerminationCheck(); }

void TProgram::RouteErrors(std::function<void(const std::string& message)> report) {
  FNotice.SetErrorRoute(std::move(report));
  // Serving the service manager: the boxes still shown (the termination
  // check) are written to the event log as well when there is no display.
  FNotice.SetEventLog([this](const std::string& caption, const std::string& text) {
    LogEvent(service::EVENTLOG_ERROR_TYPE, "[" + caption + "] " + text);
  });
}

void TProgram::LogEvent(std::uint16_t type, const std::string& text) {
  // The source is the executable's file name, as the service application's.
  const std::string path = FComServer != nullptr ? FComServer->ExecutablePath() : sys::ExecutablePath();
  FEventLog->ReportEvent(path.substr(path.rfind('/') + 1), type, text);
}

int TProgram::RunService() {
  // A running service holds the database password: no core file, no reading
  // of its memory by other processes of its account.
  if (!InstallSwitchGiven(FArguments)) sys::KeepOutOfCoreDumps();
  try {
    if (!Initialise()) return 0;
    CreateConsole(true);
  } catch (const std::exception& e) {
    ShowApplicationError(e);
    return 1;
  }
  if (!InstallSwitchGiven(FArguments)) OpenControlChannel(true);
  try {
    return RunSocketService(FArguments, *this, FNotice);
  } catch (const std::exception& e) {
    // A service manager that cannot be reached ends the start-up.
    ShowApplicationError(e);
    return 1;
  }
}

void TProgram::HoldBeforeLoop() {
  if (std::getenv(kHoldBeforeLoopVariable) == nullptr) return;
  FStopQueued->Wait(kHoldBeforeLoopLimitMs);
}

void TProgram::RunMessageLoop() {
  HoldBeforeLoop();
  // Whatever arrived before the loop started is served first.
  FMainLoop.Run([this] { FPump->Serve(); });
}

bool TProgram::AskTerminate() {
  if (!FComServer->TerminationCheck()) return false;
  FMainLoop.Quit(0);
  return true;
}

void TProgram::Stop() {
  // One stop: a quit asked already (the tray's exit, an earlier signal, the
  // loop's end) has nothing left to carry out.
  if (FStopping || FMainLoop.QuitAsked()) return;
  FStopping = true;
  try {
    FConsole->SaveOnStop();
  } catch (const std::exception& e) {
    FNotice.ReportError(e.what());
  }
  FMainLoop.Quit(0);
}

void TProgram::HandleMessage(const com::MSG& message) {
  if (message.message == WM_STOP_SIGNAL) {
    Stop();
  } else if (FConsole != nullptr) {  // none while the ordered end takes it down
    FConsole->HandleMessage(message);
  }
}

void TProgram::ShowApplicationError(const std::exception& error) {
  FNotice.MessageBox(ErrorClassName(error) + ": " + error.what(), kApplicationErrorCaption,
                     sys::MB_OK | sys::MB_ICONERROR | sys::MB_TASKMODAL);
}

void TProgram::OpenControlChannel(bool serviceMode) {
  FControlled = std::make_unique<TProgramControl>(*FConsole, *FComServer, *FBackup);
  FControlCalls = std::make_unique<control::TMainThreadCalls>(FMainQueue);
  control::TControlCommandsSettings settings;
  settings.Main = FControlCalls.get();
  settings.Server = FControlled.get();
  settings.ProgramFolder = base::FolderOf(FComServer->ExecutablePath());
  settings.ServiceMode = serviceMode;
  settings.CheckDatabase = [programFolder = settings.ProgramFolder] {
    // A file of the embedded engine must still be where it is named: the
    // engine answers for a file it has open even after it was removed or
    // moved away, which the next start would not find.
    const appserver::TConnectionParams params =
        appserver::SiteConnectionParams(programFolder, appserver::ReadDatabaseCredentials());
    const std::string database = params.Value("Database");
    struct stat info;
    if (!database.empty() && database[0] == '/' && ::stat(database.c_str(), &info) != 0)
      throw EError("the database file " + database + " is not there: " + std::strerror(errno));
    // A fresh attachment and the cheapest question the engine answers.
    appserver::TSQLConnection connection("ControlHealth");
    connection.Params() = params;
    connection.SetFollowsRestoreFlag(true);
    connection.Open();
    connection.AttachmentId();
    connection.Close();
  };
  settings.LogNote = [this](const std::string& note) { LogEvent(service::EVENTLOG_INFORMATION_TYPE, note); };
  FControlCommands = std::make_unique<control::TControlCommands>(std::move(settings));
  control::TControlChannelSettings channel;
  channel.Report = [this](const std::string& line) { LogEvent(service::EVENTLOG_WARNING_TYPE, line); };
  FControlChannel = std::make_unique<control::TControlChannel>(std::move(channel), *FControlCommands);
  try {
    FControlChannel->Open();
  } catch (const std::exception& e) {
    // The server serves its clients without it; the operator learns why.
    FControlChannel.reset();
    FNotice.ReportError(e.what());
  }
}

void TProgram::CloseControlChannel() {
  if (FControlCalls) FControlCalls->Stop();
  FControlChannel.reset();
  FControlCommands.reset();
  FControlCalls.reset();
  FControlled.reset();
}

void TProgram::Finish() {
  // The control channel first (its requests reach the console); the window
  // frees the ports, which end their connections; then the objects'
  // threads and the COM server go, and last the database engine.
  CloseControlChannel();
  FConsole.reset();
  FPump.reset();
  const bool engineUsed = FComServer != nullptr;
  FComServer.reset();
  if (engineUsed) appserver::ShutdownDatabaseEngine();
}

}  // namespace ss::startup
