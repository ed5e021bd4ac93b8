// TEngineServer: a Firebird network server of the machine's installation
// (Debian's firebird3.0-server, /usr/sbin/firebird) run in the foreground for
// one test or benchmark, listening on 127.0.0.1 only, on a free port, with
// everything of its own in a private folder under $TMPDIR (/tmp):
//   - firebird.conf naming the port, the address, the security database and
//     DatabaseAccess restricted to the folder's data/; no UDFs, no external
//     files, no external routine engines (an empty plugins.conf);
//   - a copy of the installation's security database holding one user with
//     a random password, made through the embedded engine (ss_engine_admin)
//     before the server starts;
//   - its lock folder (FIREBIRD_LOCK), so it shares nothing with the
//     machine's server or with the embedded engine of other processes.
// Nothing of the machine's is changed (the machine's security database is
// only read). Run as root, the server runs as the installation's "firebird"
// account and its folder is handed to that account; run as anyone else, it
// runs as that user. The server gets SIGKILL when the program that started it
// dies (setpriv --pdeathsig), and the destructor stops it and removes the
// folder, so it never outlives the test.
//
// Only the engine's built-in character sets (NONE, OCTETS, ASCII,
// UNICODE_FSS, UTF8) are known to this server.
//
// One thread uses an instance. Every wait is bounded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/HostProcess.h"

namespace ss::testing {

class TEngineServer {
 public:
  static constexpr const char* kServerProgram = "/usr/sbin/firebird";
  static constexpr const char* kSecurityDatabase = "/var/lib/firebird/3.0/system/security3.fdb";

  // Empty when a server can be started here; otherwise why not (for a
  // test's skip message).
  static std::string Unavailable();

  // Makes the folder, the configuration and the user; starts nothing.
  // Raises std::runtime_error when a step fails.
  TEngineServer();
  ~TEngineServer();  // stops the server, removes the folder
  TEngineServer(const TEngineServer&) = delete;
  TEngineServer& operator=(const TEngineServer&) = delete;

  // Creates a database file in the server's data folder, owned by User(),
  // and runs the statements in it as that user. Only while the server is
  // stopped (the server holds its databases exclusively). Returns its path.
  std::string CreateDatabase(const std::string& name, const std::vector<std::string>& statements);

  // Starts the server and waits until it accepts connections on Port().
  void Start();
  // SIGTERM, then SIGKILL after a few seconds.
  void Stop();
  bool Running() const { return FProcess != nullptr; }

  std::uint16_t Port() const noexcept { return FPort; }
  const std::string& User() const noexcept { return FUser; }
  const std::string& Password() const noexcept { return FPassword; }
  const std::string& Folder() const noexcept { return FFolder; }
  // How a client names a database of this server: "127.0.0.1/<port>:<path>".
  std::string Address(const std::string& path) const;
  // What the server wrote so far (its standard error).
  std::string Output();
  // The running server's process id and resident memory (KiB; -1 when it
  // is not running).
  pid_t Pid() const { return FProcess ? FProcess->Pid() : -1; }
  long ResidentKiB() const { return FProcess ? FProcess->ResidentKiB() : -1; }

 private:
  // Runs ss_engine_admin as the server's account with its configuration.
  void Admin(std::vector<std::string> arguments);
  // The command prefix that runs a program as the server's account with its
  // environment.
  std::vector<std::string> AsServer(const std::vector<std::string>& environment) const;
  void WriteConfiguration();

  std::string FFolder;
  std::uint16_t FPort = 0;
  std::string FUser = "SSTEST";
  std::string FPassword;
  bool FAsFirebird = false;  // root: the server runs as the "firebird" account
  std::unique_ptr<THostProcess> FProcess;
  std::string FOutput;
};

}  // namespace ss::testing
