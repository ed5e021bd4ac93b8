// A socket server inside the test process, as the program runs it: the COM
// server part publishing operationLayer over a fresh site database, and one
// listening port on a port the system chooses. The test's thread stands in
// for the main thread; verbs run a client program as a child process while
// that thread serves its queue (objects are made there), and collect what
// the program printed and its exit code.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "appserver/comserver/ComServer.h"
#include "appserver/object/OperationLayerFixture.h"
#include "dispatch/ConnectionRows.h"
#include "dispatch/SocketDispatcher.h"
#include "platform/comrt/MessageQueue.h"
#include "platform/comrt/Synchronize.h"

extern char** environ;

namespace ss::appserver::testing {

struct TProgramRun {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

class TServedObjectFixture : public TOperationLayerFixture {
 protected:
  void SetUp() override {
    TOperationLayerFixture::SetUp();
    std::filesystem::create_directories(FFolder / "root");
    ::setenv("SOCKETSERVER_SYSROOT", (FFolder / "root").c_str(), 1);
    FMainThread = std::make_unique<com::TMainThreadBinding>();
    TComServerOptions options;
    options.ExecutablePath = ProgramFolderPath() + "/sockhost";
    options.ObjectSettings = FSettings;
    FServer = std::make_unique<TComServer>(options);
    ASSERT_TRUE(FServer->Start());
    // One attachment held for the whole test: when the last attachment of a
    // database goes, the embedded engine lets go of the file, and an object
    // attaching in that moment can be refused ("Database already opened with
    // engine instance, incompatible with current"). The client programs come
    // and go one after another, so without it they would meet that moment.
    FKeepOpen = MakeConnection();
    FKeepOpen->Open();
    FPort = std::make_unique<dispatch::TSocketDispatcher>(dispatch::TServingContext{&FRows, &FErrors, nullptr});
    FPort->Open();
    ASSERT_TRUE(FPort->Active());
  }
  void TearDown() override {
    FPort.reset();  // closes on this thread, serving the connection threads' last calls
    FServer.reset();
    FKeepOpen.reset();
    FMainThread.reset();
    ::unsetenv("SOCKETSERVER_SYSROOT");
    TOperationLayerFixture::TearDown();
  }

  std::uint16_t Port() const { return FPort->LocalPort(); }

  // Runs program with arguments, serving this thread's queue until it ends
  // (at most timeout).
  TProgramRun Run(const std::string& program, const std::vector<std::string>& arguments,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    TProgramRun run;
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << program;
      ::close(out[0]);
      ::close(err[0]);
      return run;
    }
    const auto end = std::chrono::steady_clock::now() + timeout;
    bool outOpen = true;
    bool errOpen = true;
    while (outOpen || errOpen) {
      if (std::chrono::steady_clock::now() > end) {
        ::kill(child, SIGKILL);
        ADD_FAILURE() << program << " did not end in time";
        break;
      }
      pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
      com::MsgWaitForMultipleObjects(std::span<pollfd>(fds, 2), 20);
      com::MSG msg;
      while (com::PeekMessage(&msg, 0, 0, com::PM_REMOVE)) com::DispatchMessage(&msg);
      auto drain = [](int fd, std::string& into, bool& open) {
        if (!open) return;
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 0) <= 0) return;
        char buffer[65536];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
          into.append(buffer, static_cast<std::size_t>(got));
        } else {
          open = false;
        }
      };
      drain(out[0], run.Out, outOpen);
      drain(err[0], run.Err, errOpen);
    }
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
  }

  std::unique_ptr<com::TMainThreadBinding> FMainThread;
  std::unique_ptr<TComServer> FServer;
  dispatch::TConnectionRows FRows;
  TScriptedNotice FErrors;
  std::unique_ptr<dispatch::TSocketDispatcher> FPort;
  std::unique_ptr<TSQLConnection> FKeepOpen;
};

}  // namespace ss::appserver::testing
