// bench_providers_host: the server side of the fetch benchmark. It serves
// operationLayer objects over the site database of FOLDER (its
// data/rivoredaz.fdb) on one port the system chooses, with the data
// interceptor INTERCEPT (a class id) when given, prints
// "listening on PORT", and runs until SIGTERM or SIGINT. The machine root
// (SOCKETSERVER_SYSROOT) and the database credentials come from the
// environment, and the database engine is fenced, as for the server itself.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <span>
#include <string>

#include "appserver/comserver/ComServer.h"
#include "appserver/db/SiteDatabase.h"
#include "dispatch/ConnectionRows.h"
#include "platform/sys/OperatorNotice.h"
#include "dispatch/SocketDispatcher.h"
#include "platform/comrt/MessageQueue.h"
#include "platform/comrt/Synchronize.h"
#include "protocol/SocketTransport.h"

namespace {

using namespace ss;

// SIGTERM and SIGINT as a readable descriptor; blocked before any thread starts.
int StopDescriptor() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  if (::pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return -1;
  ::signal(SIGPIPE, SIG_IGN);
  return ::signalfd(-1, &signals, SFD_CLOEXEC);
}

int Serve(const std::string& folder, const std::string& intercept, int stopFd) {
  com::TMainThreadBinding mainThread;
  protocol::LoadWinSock2Events();
  auto report = std::make_shared<sys::TStderrOperatorNotice>();
  appserver::TComServerOptions options;
  options.ExecutablePath = folder + "/bench_providers_host";
  options.ObjectSettings.ProgramFolder = folder;
  options.ObjectSettings.ErrorReport = report;
  options.MessageBoxes = report;
  appserver::TComServer server(options);
  if (!server.Start()) return 1;
  dispatch::TConnectionRows rows;
  {
    dispatch::TSocketDispatcher port(dispatch::TServingContext{&rows, report.get(), nullptr});
    port.SetInterceptGUID(intercept);
    port.Open();
    std::printf("listening on %u\n", port.LocalPort());
    std::fflush(stdout);
    pollfd stop{stopFd, POLLIN, 0};
    for (;;) {
      if (com::MsgWaitForMultipleObjects(std::span<pollfd>(&stop, 1), com::INFINITE) == com::WAIT_OBJECT_0) break;
      com::MSG msg;
      while (com::PeekMessage(&msg, 0, 0, com::PM_REMOVE)) com::DispatchMessage(&msg);
    }
  }  // the port closes here, serving its threads' last calls
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: bench_providers_host FOLDER [INTERCEPT]\n");
    return 2;
  }
  try {
    appserver::FenceSiteDatabaseEngine(argv[1]);  // as the server itself runs
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_providers_host: %s\n", error.what());
    return 1;
  }
  const int stopFd = StopDescriptor();
  if (stopFd < 0) {
    std::perror("bench_providers_host: signalfd");
    return 1;
  }
  try {
    return Serve(argv[1], argc == 3 ? argv[2] : "", stopFd);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_providers_host: %s\n", error.what());
    return 1;
  }
}
