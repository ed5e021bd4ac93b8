// TSoakHost: a sockhost program run as a child process for the soak, in a
// folder of its own: a copy of the program (so its site database lands beside
// it in data/), a machine root with one port (0: the system picks it, bound on
// loopback by the clients' choice) and the database settings file. The host
// can be sampled (resident memory, threads), killed hard and started again on
// the same files. Every wait is bounded. One thread uses it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace ss::soak {

class TSoakHost {
 public:
  // Prepares a fresh folder under /tmp for the program at programPath.
  explicit TSoakHost(const std::string& programPath);
  ~TSoakHost();  // kills a running host, removes the folder
  TSoakHost(const TSoakHost&) = delete;
  TSoakHost& operator=(const TSoakHost&) = delete;

  // Starts the host (creating the site database on the first start) and
  // waits for its port; raises std::runtime_error when it does not listen.
  void Start();
  // SIGKILL and reap.
  void Kill();
  // SIGTERM; the exit code, -1 when it did not end within `limit`.
  int Stop(std::chrono::milliseconds limit);
  bool Running();

  std::uint16_t Port() const noexcept { return FPort; }
  pid_t Pid() const noexcept { return FPid; }
  // /proc figures of the running host; -1 when it is gone.
  long ResidentKiB() const;
  long Threads() const;
  long Descriptors() const;
  // Resident KiB in thread stacks: private anonymous mappings of a thread
  // stack's default size (8 MiB); -1 when the host is gone.
  long StackResidentKiB() const;
  // What the host wrote to standard error since it started (this run).
  std::string ErrorOutput() const;

 private:
  long StatusField(const char* name) const;

  std::string FFolder;
  pid_t FPid = -1;
  std::uint16_t FPort = 0;
  int FRuns = 0;
};

}  // namespace ss::soak
