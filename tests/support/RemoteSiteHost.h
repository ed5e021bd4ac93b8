// TRemoteSiteHost: a sockhost program whose site database is on a database
// server (TEngineServer): a machine root of its own under `root` with one
// port chosen by the system and etc/socketserver/database.conf naming
// "database=127.0.0.1/<port>:<path>" with the server's user and password
// (mode 0600). Started, killed or stopped by the test or benchmark; the
// destructor kills a host still running. One thread uses an instance.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/EngineServer.h"
#include "support/HostProcess.h"
#include "support/Sanitizers.h"

namespace ss::testing {

class TRemoteSiteHost {
 public:
  TRemoteSiteHost(std::string program, const std::filesystem::path& root, const TEngineServer& engine,
                  const std::string& database)
      : FProgram(std::move(program)), FRoot(root) {
    std::filesystem::create_directories(root / "etc/socketserver");
    std::filesystem::create_directories(root / "var/lib/socketserver/registry");
    std::ofstream(root / "var/lib/socketserver/registry/HKEY_LOCAL_MACHINE.reg")
        << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\Socket Server\\Settings]\n\"Port\"=\"0\"\n";
    const std::filesystem::path config = root / "etc/socketserver/database.conf";
    std::ofstream(config) << "user=" << engine.User() << "\npassword=" << engine.Password()
                          << "\ndatabase=" << engine.Address(database) << "\n";
    ::chmod(config.c_str(), 0600);
  }

  // Starts the host and waits for its port; raises std::runtime_error when
  // it does not listen.
  void Start() {
    FProcess = std::make_unique<THostProcess>(
        "/usr/bin/env",
        std::vector<std::string>{"SOCKETSERVER_SYSROOT=" + FRoot.string(), EngineChildThreadOptions(), FProgram});
    FPort = FProcess->ListeningPort();
    if (FPort == 0) throw std::runtime_error("sockhost did not listen: " + FProcess->ErrorOutput());
  }
  void Kill() {
    FProcess->Signal(SIGKILL);
    FProcess->WaitExit();
  }
  // SIGTERM; the exit code, -1 when it did not end in time.
  int Stop() {
    if (!FProcess) return -1;
    FProcess->Signal(SIGTERM);
    return FProcess->WaitExit();
  }
  std::uint16_t Port() const { return FPort; }
  pid_t Pid() const { return FProcess->Pid(); }
  long ResidentKiB() const { return FProcess->ResidentKiB(); }

 private:
  std::string FProgram;
  std::filesystem::path FRoot;
  std::unique_ptr<THostProcess> FProcess;
  std::uint16_t FPort = 0;
};

}  // namespace ss::testing
