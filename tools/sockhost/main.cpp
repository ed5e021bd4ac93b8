// sockhost: serves the configured ports without the console.
//
// It initialises COM on its main thread, loads the port settings from the
// registry under SOCKETSERVER_SYSROOT, opens the ports and prints one line
// "listening on PORT" per open port (the port actually bound, so a stored
// port 0 shows the one the system chose). The main thread then serves its
// queue (the connection threads' synchronised calls; connection rows go to a
// plain in-memory list) until SIGTERM or SIGINT, and ends in order: every
// port closed, every connection thread ended, exit code 0. A failure of the
// load is reported on standard error and ends the host with exit code 1.
//
// Before the ports, it starts the application server's COM part as the
// program's start-up does: the registration of operationLayer is renewed and
// its class object published, so clients can create "pBrelSrvr.operationLayer".
// /REGSERVER and /UNREGSERVER write or remove the registration and end (exit
// code 0); -Embedding / -Automation make the host end with its last object.
// Message boxes of that part go to standard error as "[caption] text".
//
// First of all, while it is the only thread, it fences the database engine
// of the process to the site database's folder and takes the database
// password out of the environment (FenceSiteDatabaseEngine).

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "appserver/comserver/ComServer.h"
#include "appserver/db/SiteDatabase.h"
#include "dispatch/ConnectionRows.h"
#include "dispatch/PortList.h"
#include "dispatch/PortSettings.h"
#include "platform/comrt/Apartment.h"
#include "platform/comrt/MessageQueue.h"
#include "platform/comrt/Synchronize.h"
#include "platform/base/Strings.h"
#include "platform/registry/CodePageSetting.h"
#include "platform/sys/OperatorNotice.h"
#include "platform/sys/ProcessPaths.h"
#include "platform/sys/ServerProcess.h"
#include "platform/sys/StopSignals.h"
#include "platform/text/Text.h"
#include "protocol/SocketTransport.h"

namespace {

using namespace ss;
using sys::TStopSignals;

constexpr const char* kUsage =
    "usage: sockhost [--create-database] [/REGSERVER | /UNREGSERVER | -Embedding]\n"
    "Serves the ports configured in the registry under $SOCKETSERVER_SYSROOT until SIGTERM or SIGINT.\n"
    "  --create-database  first create the empty site database when there is none yet:\n"
    "                     the file named by database= in etc/socketserver/database.conf,\n"
    "                     else data/rivoredaz.fdb beside the program\n";

constexpr const char* kCreateDatabase = "--create-database";

// Creates the empty site database the objects will open unless one is there.
void CreateSiteDatabaseIfMissing() {
  const std::string path =
      appserver::SiteDatabaseFileToCreate(sys::ProgramFolder(), appserver::ReadDatabaseCredentials());
  if (appserver::CreateSiteDatabaseIfMissing(path)) std::printf("created the site database %s\n", path.c_str());
}

// /REGSERVER or /UNREGSERVER has done its work: the host ends, exit code 0.
struct TRegistrationDone {};

// Serves the main thread's queue until the quit message (a stop signal).
void ServeUntilQuit() {
  com::MSG message;
  while (com::GetMessage(&message)) com::DispatchMessage(&message);
}

int RunHost(TStopSignals& stopSignals, const std::vector<std::string>& arguments) {
  com::TMainThreadBinding mainThread;
  com::CoInitialize(nullptr);
  text::SetAnsiCodePage(registry::ReadAnsiCodePage());
  protocol::LoadWinSock2Events();
  int exitCode = 0;
  {
    dispatch::TConnectionRows rows;
    // One notice for the ports' error reports, the objects' reports and the
    // boxes, so their lines never mix on standard error.
    const auto notice = std::make_shared<sys::TStderrOperatorNotice>();
    std::unique_ptr<appserver::TComServer> comServer;  // outlives the ports
    dispatch::TPortList ports(rows);
    try {
      for (const std::string& argument : arguments) {
        if (argument == kCreateDatabase) CreateSiteDatabaseIfMissing();
      }
      appserver::TComServerOptions options;
      options.Arguments = arguments;
      options.ObjectSettings.ErrorReport = notice;
      options.MessageBoxes = notice;
      comServer = std::make_unique<appserver::TComServer>(options);
      if (!comServer->Start()) throw TRegistrationDone();
      dispatch::TServingContext serving{&rows, notice.get(), nullptr};
      dispatch::LoadPortSettings(ports, serving);
      for (int i = 0; i < ports.PortCount(); ++i) {
        if (ports.PortAt(i).Active()) std::printf("listening on %u\n", ports.PortAt(i).LocalPort());
      }
      std::fflush(stdout);
      stopSignals.Watch([queue = com::TMessageQueue::Current()](int) { queue->PostQuit(0); });
      ServeUntilQuit();
      comServer->TerminationCheck();  // asked while objects live; the host ends either way
    } catch (const TRegistrationDone&) {
    } catch (const std::exception& e) {
      notice->ReportError(e.what());
      exitCode = 1;
    }
    // Objects end first, each within a bounded time (a statement waiting for
    // a lock is cancelled), so no connection thread waits on one for ever;
    // then the ports close, serving their threads' last synchronised calls.
    if (comServer) comServer->EndObjects();
    ports.CloseAll();
  }
  com::CoUninitialize();
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  for (const std::string& argument : arguments) {
    const bool help = argument == "--help" || argument == "-h";
    if (argument == kCreateDatabase) continue;
    const bool comSwitch = appserver::FindCmdLineSwitch({argument}, "REGSERVER") ||
                           appserver::FindCmdLineSwitch({argument}, "UNREGSERVER") ||
                           appserver::FindCmdLineSwitch({argument}, "EMBEDDING") ||
                           appserver::FindCmdLineSwitch({argument}, "AUTOMATION");
    if (comSwitch) continue;
    std::fputs(kUsage, help ? stdout : stderr);
    return help ? 0 : 2;
  }
  sys::PrepareServerProcess();
  try {
    appserver::FenceSiteDatabaseEngine(sys::ProgramFolder());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[Error] %s\n", e.what());
    return 1;
  }
  // Before any other thread exists, so that every thread inherits the mask.
  sys::TStopSignals stopSignals;
  return RunHost(stopSignals, arguments);
}
