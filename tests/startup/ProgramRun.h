// TProgramRun: socketserver run as a child process for a test. It inherits
// the environment (SOCKETSERVER_SYSROOT names the machine root) without a
// display, its standard output and error are collected through pipes, and
// every wait is bounded. The destructor kills a program still running.
// Variables given as "NAME=value" are set for the child only. Another
// program (its full path) may be run in the same way.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace ss::net {
class TWinSocket;
}

namespace ss::startup::test {

class TProgramRun {
 public:
  explicit TProgramRun(const std::vector<std::string>& arguments = {},
                       const std::vector<std::string>& environment = {}, const std::string& program = {});
  ~TProgramRun();
  TProgramRun(const TProgramRun&) = delete;
  TProgramRun& operator=(const TProgramRun&) = delete;

  void Signal(int signal);
  // The exit code once the program has ended; -1 when it did not end within
  // limit (or ended by a signal).
  int WaitExit(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // The program's threads with their stacks as a debugger sees them, for the
  // message of a test whose program did not end ("" without gdb).
  std::string Threads() const;
  // Everything written so far (collected while waiting).
  const std::string& ErrorOutput() const { return FErr; }
  const std::string& Output() const { return FOut; }

 private:
  // Reads what the pipes hold, waiting at most limit.
  void Collect(std::chrono::milliseconds limit);

  pid_t FPid = -1;
  int FOutFd = -1;
  int FErrFd = -1;
  std::string FOut, FErr;
  bool FEnded = false;
  int FExitCode = -1;
};

// A port free now that no outgoing connection can take (support/UnusedPort.h).
std::uint16_t FreePort();
// Expects the server to have closed client's connection: the next read
// ends (bounded by limit, so a server that did not close fails the test
// instead of hanging it).
void ExpectClosed(net::TWinSocket& client, std::chrono::milliseconds limit = std::chrono::seconds(20));
// True when a TCP connection to 127.0.0.1:port succeeds within limit.
bool Accepts(std::uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace ss::startup::test
