// socketserver: the server with its operator console. See Program.h for the
// start-up sequence and --help for the command line.

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "appserver/db/SiteDatabase.h"
#include "console/ConsoleNotice.h"
#include "control/Ctl.h"
#include "platform/comrt/Synchronize.h"
#include "platform/registry/CodePageSetting.h"
#include "platform/sys/ProcessPaths.h"
#include "platform/sys/ServerProcess.h"
#include "platform/sys/StopSignals.h"
#include "platform/text/Text.h"
#include "startup/Program.h"

#ifndef SOCKETSERVER_VERSION
// Used when the build defines no version; --version prints it and Qt is given it.
#define SOCKETSERVER_VERSION "0"
#endif

namespace {

using namespace ss;

// Printed whole to stdout on --help, and to stderr after an unknown "--" option.
constexpr const char* kUsage =
    "usage: socketserver [SWITCH...] [--create-database]\n"
    "       socketserver ctl [--json] [--yes] COMMAND [ARGUMENT...]   (ctl --help)\n"
    "       socketserver --help | --version\n"
    "\n"
    "Serves the ports configured in the registry with the console in the system tray.\n"
    "Without a display the console runs unseen and every message box is written to\n"
    "standard error as \"[caption] text\", answered with its default button.\n"
    "SIGTERM or SIGINT saves the settings and ends the server in order.\n"
    "\n"
    "Switches (a leading '-' or '/', letters in any case):\n"
    "  /INSTALL            install the service \"SocketServer\" and end\n"
    "  /UNINSTALL          remove the service and end\n"
    "  /SILENT             with /INSTALL or /UNINSTALL: no box on success\n"
    "  /REGSERVER          register the application server pBrelSrvr.operationLayer and end\n"
    "  /UNREGSERVER        remove that registration and end\n"
    "  /AUTOMATION, /EMBEDDING\n"
    "                      started to serve objects: end with the last one\n"
    "  --create-database   first create the empty site database when there is none:\n"
    "                      the file named by database= in etc/socketserver/database.conf,\n"
    "                      else data/rivoredaz.fdb beside the program\n"
    "  --help, --version   print this text or the version and end\n"
    "\n"
    "Environment:\n"
    "  SOCKETSERVER_SYSROOT      root of the machine-wide state (registry, locks,\n"
    "                            autostart entry, service unit); default /\n"
    "  SOCKETSERVER_DB_USER, SOCKETSERVER_DB_PASSWORD\n"
    "                            the site database's credentials (over\n"
    "                            etc/socketserver/database.conf)\n"
    "  DISPLAY, WAYLAND_DISPLAY  the display of the console; with neither, no windows\n"
    "  QT_QPA_PLATFORM           Qt's platform (offscreen when there is no display)\n";

constexpr const char* kCreateDatabase = "--create-database";

// Prints only when CreateSiteDatabaseIfMissing reports that it created the file; an existing
// database returns 0 silently. Any std::exception gives a message on stderr and 1, and main then
// stops before TProgram.
int CreateSiteDatabase() {
  try {
    const std::string path =
        appserver::SiteDatabaseFileToCreate(sys::ProgramFolder(), appserver::ReadDatabaseCredentials());
    if (appserver::CreateSiteDatabaseIfMissing(path)) std::printf("created the site database %s\n", path.c_str());
    std::fflush(stdout);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "socketserver: cannot create the site database: %s\n", e.what());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // `socketserver ctl ...` talks to the running server and starts nothing.
  if (argc >= 2 && std::strcmp(argv[1], "ctl") == 0)
    return control::RunCtl(std::vector<std::string>(argv + 2, argv + argc), std::cout, std::cerr);
  // Collects every argument that is not a "--" option, so '-' and '/' switches such as "/INSTALL"
  // pass through to TProgram unchanged.
  std::vector<std::string> arguments;
  bool createDatabase = false;
  // --help and --version end the process as soon as they are met, even after other switches. For
  // example, "socketserver /INSTALL --help" prints the usage, exits 0 and installs nothing.
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (argument == "--version") {
      std::printf("socketserver %s\n", SOCKETSERVER_VERSION);
      return 0;
    }
    if (argument == kCreateDatabase) {
      createDatabase = true;
      continue;
    }
    // Any other argument starting with "--" ends with exit code 2. A single dash does not:
    // "-silent" is kept as a switch.
    if (argument.rfind("--", 0) == 0) {
      std::fprintf(stderr, "socketserver: unknown option %s\n%s", argument.c_str(), kUsage);
      return 2;
    }
    arguments.push_back(argument);
  }

  sys::PrepareServerProcess();  // Qt keeps its UTF-8 character type when it takes the locale over
  // While this is the only thread, before any database work: the database
  // engine of the process is fenced to the site database's folder and the
  // database password leaves the environment.
  try {
    // A fencing failure ends with 1 while no other thread exists yet.
    appserver::FenceSiteDatabaseEngine(sys::ProgramFolder());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "socketserver: %s\n", e.what());
    return 1;
  }
  // Before any other thread exists, so that every thread inherits the mask.
  sys::TStopSignals stopSignals;

  // Qt reads QT_QPA_PLATFORM when QApplication is constructed, so this must come first. offscreen
  // is set only without a display and when the variable is unset or empty; a value the user set is
  // kept.
  const bool noDisplay = console::TConsoleNotice::NoDisplay();
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (noDisplay && (platform == nullptr || *platform == '\0')) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  QApplication::setApplicationName("socketserver");
  QApplication::setApplicationVersion(SOCKETSERVER_VERSION);
  QApplication::setQuitOnLastWindowClosed(false);
  const QString qpa = QGuiApplication::platformName();
  // The notice goes headless when there is no display, or when Qt's platform is offscreen or
  // minimal. For example, QT_QPA_PLATFORM=minimal with a display still writes boxes to stderr.
  console::TConsoleNotice notice(noDisplay || qpa == "offscreen" || qpa == "minimal");

  com::TMainThreadBinding mainThread;
  // The code page from the registry is in force before the database is created and before TProgram
  // starts.
  text::SetAnsiCodePage(registry::ReadAnsiCodePage());
  // The database is created only after the application, binding and code page are set up; a
  // failure ends with 1.
  if (createDatabase && CreateSiteDatabase() != 0) return 1;

  // TProgram gets only the switch arguments. Its Run result is the process's exit code.
  startup::TProgram program(arguments, notice, stopSignals);
  return program.Run();
}
