/*
 * Starts a program as a child with posix_spawn, with its standard output and error sent into two
 * pipes whose read ends the object keeps. The parent closes the write ends, so a read sees end of
 * file once the child has closed them. Standard output is read line by line through ReadLine,
 * which keeps unfinished text in FPending and bounds every poll by one deadline; ListeningPorts is
 * built on it. Standard error is non-blocking and drained on demand into FErrors. WaitExit reaps
 * the child and sets FEnded, which Signal and the destructor check before using the pid.
 */
#include "HostProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "support/WaitUntil.h"

extern char** environ;

namespace ss::dispatch::test {

namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so a deadline 0.3 ms away gives 1 ms rather than 0; a passed deadline gives 0, which
// makes poll return at once.
int MillisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

}  // namespace

THostProcess::THostProcess(const std::string& program) {
  int out[2], err[2];
  // O_CLOEXEC keeps the pipe ends out of the child; dup2 onto descriptors 1 and 2 makes copies
  // without that flag, so the child keeps those two.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  // The program is taken as a path with no PATH search, and the child gets this process's
  // environment.
  const int rc = ::posix_spawn(&FPid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  FOut = out[0];
  FErr = err[0];
  if (rc != 0) throw std::runtime_error("cannot start " + program);
  ::fcntl(FErr, F_SETFL, ::fcntl(FErr, F_GETFL) | O_NONBLOCK);
}

THostProcess::~THostProcess() {
  // FEnded is set only by a successful WaitExit; any other child is killed and then reaped, so no
  // zombie is left behind.
  if (!FEnded && FPid > 0) {
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
  }
  if (FOut >= 0) ::close(FOut);
  if (FErr >= 0) ::close(FErr);
}

// Hands out a complete buffered line first, without its '\n'; only then does it poll for more.
// Returns false on timeout, poll error, end of file or read error, and a partial line stays in
// FPending.
bool THostProcess::ReadLine(std::string& line, Clock::time_point deadline) {
  for (;;) {
    if (const auto end = FPending.find('\n'); end != std::string::npos) {
      line = FPending.substr(0, end);
      FPending.erase(0, end + 1);
      return true;
    }
    pollfd p{FOut, POLLIN, 0};
    // With no time left, poll still reports data already waiting in the pipe, so buffered output
    // is read even after the deadline.
    if (::poll(&p, 1, MillisLeft(deadline)) <= 0) return false;
    char buffer[512];
    const ssize_t n = ::read(FOut, buffer, sizeof buffer);
    // Zero means the child closed its standard output.
    if (n <= 0) return false;
    FPending.append(buffer, static_cast<std::size_t>(n));
  }
}

// One deadline covers every read, so the whole call waits at most limit. Other lines are skipped;
// "listening on 8080" gives 8080. Text with no leading digits makes stoi throw, and a number above
// 65535 keeps only its low 16 bits.
std::vector<std::uint16_t> THostProcess::ListeningPorts(std::size_t count, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::vector<std::uint16_t> ports;
  std::string line;
  while (ports.size() < count && ReadLine(line, deadline)) {
    constexpr std::string_view kPrefix = "listening on ";
    if (line.rfind(kPrefix, 0) == 0) ports.push_back(static_cast<std::uint16_t>(std::stoi(line.substr(kPrefix.size()))));
  }
  return ports;
}

void THostProcess::Signal(int signal) {
  // Once the end has been recorded the pid is reaped and may belong to another process, so it is
  // not signalled.
  if (!FEnded) ::kill(FPid, signal);
}

int THostProcess::WaitExit(std::chrono::milliseconds limit) {
  int status = 0;
  // The predicate reaps the child with a non-blocking waitpid and is retried in 5 ms steps until
  // limit runs out.
  if (!ss::testing::WaitUntil([&] { return ::waitpid(FPid, &status, WNOHANG) == FPid; }, limit,
                              std::chrono::milliseconds(5)))
    return -1;
  FEnded = true;
  // An end caused by a signal gives -1, the same as a timeout.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string THostProcess::ErrorOutput() {
  char buffer[512];
  for (;;) {
    // FErr is non-blocking, so an empty pipe makes read fail rather than wait; that case and end
    // of file both end the loop.
    const ssize_t n = ::read(FErr, buffer, sizeof buffer);
    if (n <= 0) break;
    FErrors.append(buffer, static_cast<std::size_t>(n));
  }
  return FErrors;
}

long THostProcess::ResidentKiB() const {
  // Linux /proc status file; if it cannot be opened, the loop does not run and the result is -1.
  std::ifstream status("/proc/" + std::to_string(FPid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = -1;
      status >> kib;
      return kib;
    }
    // Skips the rest of a line whose first token is not the key.
    status.ignore(4096, '\n');
  }
  return -1;
}

}  // namespace ss::dispatch::test
