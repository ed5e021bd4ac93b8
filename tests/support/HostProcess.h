// THostProcess: a program (sockhost) run as a child process for a test or a
// benchmark, with arguments. It inherits the environment
// (SOCKETSERVER_SYSROOT names the machine root); its standard output is read
// for the "listening on PORT" lines and its standard error kept, both pipes
// drained while waiting so the child never blocks on a full pipe. Every wait
// is bounded. The destructor kills a host that is still running. One thread
// uses it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace ss::testing {

class THostProcess {
 public:
  static constexpr std::chrono::milliseconds kWait{20'000};

  explicit THostProcess(const std::string& program, std::vector<std::string> arguments = {});
  ~THostProcess();
  THostProcess(const THostProcess&) = delete;
  THostProcess& operator=(const THostProcess&) = delete;

  pid_t Pid() const noexcept { return FPid; }
  // The ports of the next `count` "listening on PORT" lines; fewer when the
  // host closes its output or the limit passes first.
  std::vector<std::uint16_t> ListeningPorts(std::size_t count, std::chrono::milliseconds limit = kWait);
  // The port of the next "listening on PORT" line; 0 when none comes.
  std::uint16_t ListeningPort(std::chrono::milliseconds limit = kWait);
  void Signal(int signal);
  // The exit code once the host has ended, -1 when it did not end in time
  // (or ended by a signal).
  int WaitExit(std::chrono::milliseconds limit = kWait);
  // Everything the host wrote to standard error so far.
  std::string ErrorOutput();
  // The host's resident memory in KiB (VmRSS), -1 when unknown.
  long ResidentKiB() const;

 private:
  // Reads what the pipes hold, waiting up to waitMs for something; false
  // when nothing came.
  bool Pump(int waitMs);

  pid_t FPid = -1;
  int FOut = -1;
  int FErr = -1;
  std::string FOutText;  // output read but not yet taken as lines
  std::string FErrText;
  bool FOutClosed = false;
  bool FErrClosed = false;
  bool FEnded = false;
  int FExit = -1;
};

}  // namespace ss::testing
