// TBalancer: the machine's HAProxy (Debian's haproxy, /usr/sbin/haproxy) in
// front of a set of servers on loopback, for one test or benchmark: TCP mode,
// round robin, a connect health check on every server, listening on
// 127.0.0.1 on a free port, its configuration in a private folder. A server
// that stops answering is marked down after two failed checks, and its
// sessions are shut; a connection that cannot reach its server is sent to
// another. It runs in the foreground, gets SIGKILL when the program that
// started it dies (setpriv --pdeathsig), and the destructor stops it and
// removes the folder.
//
// One thread uses an instance. Every wait is bounded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/HostProcess.h"

namespace ss::testing {

class TBalancer {
 public:
  static constexpr const char* kProgram = "/usr/sbin/haproxy";
  // Milliseconds between two health checks of a server.
  static constexpr int kCheckIntervalMs = 300;

  // Empty when a balancer can be started here; otherwise why not.
  static std::string Unavailable();

  // Starts HAProxy in front of the servers (ports on 127.0.0.1) and waits
  // until it accepts connections. Raises std::runtime_error when it does not.
  explicit TBalancer(const std::vector<std::uint16_t>& serverPorts);
  ~TBalancer();
  TBalancer(const TBalancer&) = delete;
  TBalancer& operator=(const TBalancer&) = delete;

  std::uint16_t Port() const noexcept { return FPort; }
  // What HAProxy wrote so far (its log goes to standard error).
  std::string Output();

 private:
  std::string FFolder;
  std::uint16_t FPort = 0;
  std::unique_ptr<THostProcess> FProcess;
};

}  // namespace ss::testing
