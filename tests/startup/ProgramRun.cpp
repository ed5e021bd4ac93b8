#include "ProgramRun.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "platform/net/ListenSocket.h"
#include "platform/net/WinSocket.h"
#include "support/UnusedPort.h"

namespace ss::startup::test {

TProgramRun::TProgramRun(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                         const std::string& program) {
  const std::string path = program.empty() ? std::string(SS_SOCKETSERVER_PATH) : program;
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  FPid = ::fork();
  if (FPid < 0) throw std::runtime_error("fork failed");
  if (FPid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QT_QPA_PLATFORM");
    for (const std::string& variable : environment) ::putenv(const_cast<char*>(variable.c_str()));
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  FOutFd = out[0];
  FErrFd = err[0];
}

TProgramRun::~TProgramRun() {
  if (!FEnded) {
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
  }
  ::close(FOutFd);
  ::close(FErrFd);
}

void TProgramRun::Signal(int signal) { ::kill(FPid, signal); }

void TProgramRun::Collect(std::chrono::milliseconds limit) {
  pollfd fds[2] = {{FOutFd, POLLIN, 0}, {FErrFd, POLLIN, 0}};
  if (::poll(fds, 2, static_cast<int>(limit.count())) <= 0) return;
  char buffer[4096];
  for (int i = 0; i < 2; ++i) {
    if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
    const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
    if (got > 0) (i == 0 ? FOut : FErr).append(buffer, static_cast<std::size_t>(got));
    if (got == 0) fds[i].fd = -1;
  }
}

int TProgramRun::WaitExit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!FEnded) {
    int status = 0;
    const pid_t done = ::waitpid(FPid, &status, WNOHANG);
    if (done == FPid) {
      FEnded = true;
      FExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) return -1;
    Collect(std::chrono::milliseconds(20));
  }
  // What is left in the pipes after the end.
  for (int i = 0; i < 100; ++i) Collect(std::chrono::milliseconds(0));
  return FExitCode;
}

std::string TProgramRun::Threads() const {
  if (FEnded || ::access("/usr/bin/gdb", X_OK) != 0) return {};
  const std::string command =
      "/usr/bin/gdb -p " + std::to_string(FPid) + " -batch -ex 'thread apply all bt 12' 2>/dev/null";
  std::string dump = "\nthe program's threads:\n";
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) dump.append(buffer, got);
    ::pclose(pipe);
  }
  return dump;
}

std::uint16_t FreePort() { return ss::testing::UnusedPort(); }

void ExpectClosed(net::TWinSocket& client, std::chrono::milliseconds limit) {
  pollfd wait{client.Handle(), POLLIN, 0};
  ASSERT_EQ(::poll(&wait, 1, static_cast<int>(limit.count())), 1) << "the connection is still open";
  char byte = 0;
  // An orderly close reads as the end of the stream, an abortive one as a reset.
  const ssize_t got = ::recv(client.Handle(), &byte, 1, 0);
  const int error = errno;
  EXPECT_TRUE(got == 0 || (got < 0 && error == ECONNRESET)) << "the connection was not closed: " << got;
}

bool Accepts(std::uint16_t port, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      net::TWinSocket probe;
      probe.Connect("127.0.0.1", port);
      return true;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  return false;
}

}  // namespace ss::startup::test
