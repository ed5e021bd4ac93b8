/*
 * Starts the machine's HAProxy as a child process in front of the given loopback ports for one
 * test. Unavailable checks that both needed programs can be run. The constructor writes a
 * configuration into a new temporary folder, starts HAProxy under setpriv so it is killed if this
 * process dies, and polls until the front port accepts or the process has gone. On failure it
 * removes the folder and throws with HAProxy's standard error. The destructor sends SIGTERM,
 * escalates to SIGKILL after 5 s, and then deletes the folder.
 */
#include "support/Balancer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/UnusedPort.h"
#include "support/WaitUntil.h"

namespace ss::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr auto kStartLimit = 20s;

// Servers are named s1 to sN in the order given. The check interval text comes from
// kCheckIntervalMs, so 300 becomes "inter 300ms". An empty list leaves the backend with no
// servers.
std::string Configuration(std::uint16_t port, const std::vector<std::uint16_t>& servers) {
  const std::string interval = std::to_string(TBalancer::kCheckIntervalMs) + "ms";
  std::string text =
      "# A balancer for one test (TBalancer): loopback only.\n"
      "global\n"
      "  log stderr format raw local0 info\n"
      "  maxconn 1000\n"
      "defaults\n"
      "  mode tcp\n"
      "  log global\n"
      "  option tcplog\n"
      "  timeout connect 2s\n"
      "  timeout client 5m\n"
      "  timeout server 5m\n"
      "  retries 2\n"
      "  option redispatch\n"
      "frontend socketservers\n"
      "  bind 127.0.0.1:" + std::to_string(port) + "\n"
      "  default_backend servers\n"
      "backend servers\n"
      "  balance roundrobin\n"
      "  default-server check inter " + interval + " fall 2 rise 2 on-marked-down shutdown-sessions\n";
  for (std::size_t i = 0; i < servers.size(); ++i)
    text += "  server s" + std::to_string(i + 1) + " 127.0.0.1:" + std::to_string(servers[i]) + "\n";
  return text;
}

}  // namespace

std::string TBalancer::Unavailable() {
  if (::access(kProgram, X_OK) != 0) return std::string(kProgram) + " is missing: install haproxy (scripts/setup.sh does)";
  if (::access(kSetpriv, X_OK) != 0) return std::string(kSetpriv) + " is missing (util-linux)";
  return {};
}

TBalancer::TBalancer(const std::vector<std::uint16_t>& serverPorts) {
  if (const std::string why = Unavailable(); !why.empty()) throw std::runtime_error(why);
  // mkdtemp rewrites the XXXXXX part of the buffer in place, so afterwards pattern holds the name
  // of the folder it made.
  std::string pattern = (fs::temp_directory_path() / "ss-balancer-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder for the balancer");
  FFolder = pattern;
  FPort = UnusedPort();
  const std::string config = FFolder + "/haproxy.cfg";
  std::ofstream(config) << Configuration(FPort, serverPorts);
  // -db: in the foreground, not a daemon.
  FProcess = std::make_unique<THostProcess>(
      kSetpriv, std::vector<std::string>{"--pdeathsig", "KILL", kProgram, "-db", "-f", config});
  const pid_t pid = FProcess->Pid();
  const bool up = WaitUntil(
      [&] { return LoopbackAccepts(FPort) || (FProcess->WaitExit(0ms), ::kill(pid, 0) != 0); }, kStartLimit, 50ms);
  // The port is checked again because up is also true when the process died, and that case must
  // take the error path.
  if (!up || !LoopbackAccepts(FPort)) {
    const std::string output = FProcess->ErrorOutput();
    FProcess.reset();
    std::error_code ignored;
    fs::remove_all(FFolder, ignored);
    throw std::runtime_error("haproxy did not start on port " + std::to_string(FPort) + ": " + output);
  }
}

TBalancer::~TBalancer() {
  FProcess->Signal(SIGTERM);
  // WaitExit returning -1 means the 5 s passed without an exit, so the process is killed outright.
  if (FProcess->WaitExit(5s) == -1) FProcess->Signal(SIGKILL);
  FProcess.reset();
  std::error_code ignored;
  fs::remove_all(FFolder, ignored);
}

std::string TBalancer::Output() { return FProcess->ErrorOutput(); }

}  // namespace ss::testing
