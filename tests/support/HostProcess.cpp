/*
 * Runs a child program with its standard output and error on pipes and gives bounded waits on it.
 * Pump is the only reader, and ListeningPorts, WaitExit and ErrorOutput all call it, so both pipes
 * keep draining while any of them waits. The child is reaped either in WaitExit or in the
 * destructor. FEnded records that, and Signal and the destructor skip a reaped child.
 */
#include "support/HostProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <string_view>

// Passed to posix_spawn, so the child inherits this process's environment.
extern char** environ;

namespace ss::testing {

namespace {

using Clock = std::chrono::steady_clock;

int MillisLeft(Clock::time_point deadline) {
  // Rounds up, so a deadline 0.3 ms away gives 1 ms, not 0; a passed deadline gives 0.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

}  // namespace

THostProcess::THostProcess(const std::string& program, std::vector<std::string> arguments) {
  int out[2], err[2];
  // O_CLOEXEC keeps these pipe ends out of any program spawned later; dup2 clears the flag on the
  // child's own stdout and stderr copies.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // argv[0] is the program path; argv points into these strings, so they must outlive the spawn.
  arguments.insert(arguments.begin(), program);
  std::vector<char*> argv;
  for (std::string& word : arguments) argv.push_back(word.data());
  argv.push_back(nullptr);
  // A throw from the constructor means the destructor never runs, so on failure the read ends are
  // closed by hand below.
  const int rc = ::posix_spawn(&FPid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  FOut = out[0];
  FErr = err[0];
  if (rc != 0) {
    ::close(FOut);
    ::close(FErr);
    throw std::runtime_error("cannot start " + program);
  }
}

THostProcess::~THostProcess() {
  // Kills and reaps a child whose end WaitExit has not seen, so no zombie is left.
  if (!FEnded && FPid > 0) {
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
  }
  ::close(FOut);
  ::close(FErr);
}

bool THostProcess::Pump(int waitMs) {
  // A closed pipe gets fd -1, which poll ignores.
  pollfd fds[2] = {{FOutClosed ? -1 : FOut, POLLIN, 0}, {FErrClosed ? -1 : FErr, POLLIN, 0}};
  if (FOutClosed && FErrClosed) return false;
  if (::poll(fds, 2, waitMs) <= 0) return false;
  bool got = false;
  char buffer[4096];
  for (int i = 0; i < 2; ++i) {
    // POLLHUP and POLLERR are read too, so a closed pipe gives a read of 0 (or an error) and is
    // marked closed.
    if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      (i == 0 ? FOutText : FErrText).append(buffer, static_cast<std::size_t>(n));
      got = true;
    } else {
      (i == 0 ? FOutClosed : FErrClosed) = true;
    }
  }
  // True only when bytes arrived; end of file alone gives false.
  return got;
}

std::vector<std::uint16_t> THostProcess::ListeningPorts(std::size_t count, std::chrono::milliseconds limit) {
  constexpr std::string_view kPrefix = "listening on ";
  const auto deadline = Clock::now() + limit;
  std::vector<std::uint16_t> ports;
  while (ports.size() < count) {
    const std::size_t newline = FOutText.find('\n');
    if (newline != std::string::npos) {
      const std::string line = FOutText.substr(0, newline);
      // Each line leaves FOutText whether it matches or not, so later calls only see newer lines.
      FOutText.erase(0, newline + 1);
      if (line.rfind(kPrefix, 0) == 0)
        ports.push_back(static_cast<std::uint16_t>(std::stoi(line.substr(kPrefix.size()))));
      continue;
    }
    // Stops at end of output or at the deadline and returns the ports found so far.
    if (FOutClosed || Clock::now() >= deadline) break;
    Pump(MillisLeft(deadline));
  }
  return ports;
}

std::uint16_t THostProcess::ListeningPort(std::chrono::milliseconds limit) {
  const std::vector<std::uint16_t> ports = ListeningPorts(1, limit);
  return ports.empty() ? 0 : ports.front();
}

void THostProcess::Signal(int signal) {
  // Once the child is reaped its pid may belong to another process, so no signal is sent then.
  if (!FEnded) ::kill(FPid, signal);
}

int THostProcess::WaitExit(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!FEnded) {
    int status = 0;
    // WNOHANG polls without blocking; the exit code is kept only for a normal exit, and a signal
    // leaves -1.
    if (::waitpid(FPid, &status, WNOHANG) == FPid) {
      FEnded = true;
      FExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (Clock::now() >= deadline) return -1;
    // Drained meanwhile so a host writing much cannot block on its pipes.
    if (!Pump(std::min(MillisLeft(deadline), 5))) {
      // When Pump got nothing, for example because both pipes are closed and it returns at once, a
      // poll on no descriptors sleeps up to 5 ms so the loop does not spin.
      pollfd none{};
      ::poll(&none, 0, std::min(MillisLeft(deadline), 5));
    }
  }
  // Collects whatever the child wrote before it ended.
  while (Pump(0)) {
  }
  return FExit;
}

std::string THostProcess::ErrorOutput() {
  while (Pump(0)) {
  }
  return FErrText;
}

long THostProcess::ResidentKiB() const {
  std::ifstream status("/proc/" + std::to_string(FPid) + "/status");
  std::string key;
  // Each line of /proc/<pid>/status starts with a key; VmRSS: is followed by a number in kB, and
  // other lines are skipped.
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = -1;
      status >> kib;
      return kib;
    }
    status.ignore(4096, '\n');
  }
  // Reached when the file cannot be read (the process is gone) or has no VmRSS line.
  return -1;
}

}  // namespace ss::testing
