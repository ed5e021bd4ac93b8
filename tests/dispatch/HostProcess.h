// THostProcess: sockhost run as a child process for a test or a benchmark.
// It inherits the environment (SOCKETSERVER_SYSROOT names the machine root),
// its standard output and error are read through pipes, and every wait is
// bounded. The destructor kills a host that is still running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace ss::dispatch::test {

class THostProcess {
 public:
  explicit THostProcess(const std::string& program);
  ~THostProcess();
  THostProcess(const THostProcess&) = delete;
  THostProcess& operator=(const THostProcess&) = delete;

  pid_t Pid() const noexcept { return FPid; }
  // The ports of the first `count` "listening on PORT" lines; fewer when the
  // host ends or the limit passes first.
  std::vector<std::uint16_t> ListeningPorts(std::size_t count,
                                            std::chrono::milliseconds limit = std::chrono::seconds(10));
  void Signal(int signal);
  // The exit code once the host has ended, -1 when it did not end in time
  // (or ended by a signal).
  int WaitExit(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Everything the host wrote to standard error so far.
  std::string ErrorOutput();
  // The host's resident memory in KiB (VmRSS), -1 when unknown.
  long ResidentKiB() const;

 private:
  bool ReadLine(std::string& line, std::chrono::steady_clock::time_point deadline);

  pid_t FPid = -1;
  int FOut = -1;
  int FErr = -1;
  std::string FPending;  // output read but not yet taken as lines
  std::string FErrors;
  bool FEnded = false;
};

}  // namespace ss::dispatch::test
