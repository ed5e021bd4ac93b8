// sockhost run as a child process with arguments: its "listening on PORT"
// lines read from standard output, its standard error kept, every wait
// bounded. The destructor kills a host still running.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace ss::appserver::testing {

class THostRun {
 public:
  explicit THostRun(const std::string& program, std::vector<std::string> arguments = {}) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    arguments.insert(arguments.begin(), program);
    std::vector<char*> argv;
    for (std::string& word : arguments) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&FPid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    FOut = out[0];
    FErr = err[0];
    if (rc != 0) throw std::runtime_error("cannot start " + program);
  }
  ~THostRun() {
    if (!FEnded) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
    ::close(FOut);
    ::close(FErr);
  }
  THostRun(const THostRun&) = delete;
  THostRun& operator=(const THostRun&) = delete;

  // The port of the first "listening on PORT" line; 0 when none comes in time.
  std::uint16_t ListeningPort(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      const std::size_t newline = FOutText.find('\n');
      if (newline != std::string::npos) {
        const std::string line = FOutText.substr(0, newline);
        FOutText.erase(0, newline + 1);
        if (line.rfind("listening on ", 0) == 0) return static_cast<std::uint16_t>(std::stoi(line.substr(13)));
        continue;
      }
      Pump(20);
      if (FOutClosed) break;
    }
    return 0;
  }
  void Signal(int signal) { ::kill(FPid, signal); }
  pid_t Pid() const noexcept { return FPid; }
  // The exit code, -1 when the host did not end in time or ended by a signal.
  int WaitExit(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!FEnded && std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(FPid, &status, WNOHANG) == FPid) {
        FEnded = true;
        FExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      Pump(20);
    }
    while (Pump(0)) {
    }
    return FEnded ? FExit : -1;
  }
  std::string ErrorOutput() {
    while (Pump(0)) {
    }
    return FErrText;
  }

 private:
  // Reads what is there (waiting up to waitMs); false when nothing came.
  bool Pump(int waitMs) {
    pollfd fds[2] = {{FOut, POLLIN, 0}, {FErr, POLLIN, 0}};
    if (::poll(fds, 2, waitMs) <= 0) return false;
    bool got = false;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? FOutText : FErrText).append(buffer, static_cast<std::size_t>(n));
        got = true;
      } else if (i == 0) {
        FOutClosed = true;
      }
    }
    return got;
  }

  pid_t FPid = -1;
  int FOut = -1;
  int FErr = -1;
  std::string FOutText;
  std::string FErrText;
  bool FOutClosed = false;
  bool FEnded = false;
  int FExit = -1;
};

}  // namespace ss::appserver::testing
