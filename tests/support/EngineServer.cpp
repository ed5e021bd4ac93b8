/*
 * Runs a private Firebird server on loopback for one test. The constructor builds a temporary
 * folder with data, lock and tmp subfolders, a copy of the system security database, a
 * configuration and a random password. As root it hands the folder to the firebird account, then
 * adds the test user with ss_engine_admin. CreateDatabase runs the same tool and must be called
 * while the server is stopped. Start launches the server through setpriv and env, with FIREBIRD
 * pointing at the folder, and waits for the port. Stop ends it and keeps its output, and the
 * destructor also deletes the folder.
 */
#include "support/EngineServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "support/Sanitizers.h"
#include "support/UnusedPort.h"
#include "support/WaitUntil.h"

#ifndef SS_ENGINE_ADMIN_PATH
#error SS_ENGINE_ADMIN_PATH must name the ss_engine_admin program
#endif

namespace ss::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr const char* kEnv = "/usr/bin/env";
constexpr const char* kServerAccount = "firebird";
constexpr auto kStartLimit = 30s;
constexpr auto kStopLimit = 10s;

std::string RandomWord(std::size_t length) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device source;
  // sizeof kLetters counts the closing NUL: 62 characters give 63. Subtracting 2 makes the range 0
  // to 61, which is the last real character.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  std::string word;
  for (std::size_t i = 0; i < length; ++i) word += kLetters[pick(source)];
  return word;
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Flushing before the check makes a failed write raise here rather than pass unnoticed when the
  // stream closes.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// Hands path and everything below it to the account.
void GiveTo(const fs::path& path, const passwd& account) {
  if (::chown(path.c_str(), account.pw_uid, account.pw_gid) != 0)
    throw std::runtime_error("cannot hand " + path.string() + " to " + account.pw_name);
  if (!fs::is_directory(path)) return;
  // lchown changes the links themselves inside the tree, not what they point to. A plain file
  // stops after the chown above.
  for (const auto& entry : fs::recursive_directory_iterator(path))
    if (::lchown(entry.path().c_str(), account.pw_uid, account.pw_gid) != 0)
      throw std::runtime_error("cannot hand " + entry.path().string() + " to " + account.pw_name);
}

}  // namespace

std::string TEngineServer::Unavailable() {
  if (::access(kServerProgram, X_OK) != 0)
    return std::string(kServerProgram) + " is missing: install firebird3.0-server (scripts/setup.sh does)";
  if (::access(kSecurityDatabase, R_OK) != 0)
    return std::string(kSecurityDatabase) + " cannot be read by this user: run as root or as " + kServerAccount;
  if (::access(kSetpriv, X_OK) != 0) return std::string(kSetpriv) + " is missing (util-linux)";
  return {};
}

TEngineServer::TEngineServer() {
  if (const std::string why = Unavailable(); !why.empty()) throw std::runtime_error(why);
  std::string pattern = (fs::temp_directory_path() / "ss-engine-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder for the database server");
  FFolder = pattern;
  // Any failure after the folder exists removes the folder, including the password file, before
  // the error is rethrown.
  try {
    fs::create_directories(FFolder + "/data");
    fs::create_directories(FFolder + "/lock");
    fs::create_directories(FFolder + "/tmp");
    // The test user is added to this copy, not to the system's security database, which is only
    // read.
    fs::copy_file(kSecurityDatabase, FFolder + "/security3.fdb");
    FPort = UnusedPort();
    if (FPort == 0) throw std::runtime_error("no free port for the database server");
    FPassword = RandomWord(20);
    WriteConfiguration();
    const std::string passwordFile = FFolder + "/password";
    WriteFile(passwordFile, FPassword + "\n");
    fs::permissions(passwordFile, fs::perms::owner_read | fs::perms::owner_write);
    // As root, the server and the admin tool run as firebird (FAsFirebird), so the folder has to
    // belong to that account. Otherwise the current user already owns it.
    if (::geteuid() == 0) {
      const passwd* account = ::getpwnam(kServerAccount);
      if (account == nullptr) throw std::runtime_error("the account firebird is missing");
      FAsFirebird = true;
      GiveTo(FFolder, *account);
    }
    Admin({"add-user", FFolder + "/security3.fdb", FUser, passwordFile});
    // The password file is needed only by add-user, so it is deleted as soon as that succeeds.
    fs::remove(passwordFile);
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(FFolder, ignored);
    throw;
  }
}

TEngineServer::~TEngineServer() {
  Stop();
  std::error_code ignored;
  fs::remove_all(FFolder, ignored);
}

void TEngineServer::WriteConfiguration() {
  WriteFile(FFolder + "/firebird.conf",
            "# A database server for one test (TEngineServer): loopback only, its own\n"
            "# security database, databases only in data/.\n"
            "RemoteServicePort = " + std::to_string(FPort) + "\n"
            "RemoteBindAddress = 127.0.0.1\n"
            "SecurityDatabase = " + FFolder + "/security3.fdb\n"
            "DatabaseAccess = Restrict " + FFolder + "/data\n"
            "ExternalFileAccess = None\n"
            "UdfAccess = None\n"
            "TempDirectories = " + FFolder + "/tmp\n"
            "AuthServer = Srp\n"
            "UserManager = Srp\n"
            "ServerMode = Super\n");
  WriteFile(FFolder + "/plugins.conf", "# No external routine engines.\n");
  WriteFile(FFolder + "/databases.conf", "# No aliases.\n");
}

// Builds setpriv's arguments: account switching only as root, then pdeathsig KILL, then env with
// the given entries. The caller's last entry is the program env runs. For example, not root with
// {"FIREBIRD=F", S} gives "--pdeathsig KILL /usr/bin/env FIREBIRD=F S".
std::vector<std::string> TEngineServer::AsServer(const std::vector<std::string>& environment) const {
  std::vector<std::string> words;
  if (FAsFirebird) {
    words = {std::string("--reuid=") + kServerAccount, std::string("--regid=") + kServerAccount, "--init-groups"};
  }
  words.insert(words.end(), {"--pdeathsig", "KILL", kEnv});
  words.insert(words.end(), environment.begin(), environment.end());
  return words;
}

void TEngineServer::Admin(std::vector<std::string> arguments) {
  std::vector<std::string> words = AsServer({"FIREBIRD=" + FFolder, "FIREBIRD_LOCK=" + FFolder + "/lock",
                                             "TMPDIR=" + FFolder + "/tmp", EngineChildThreadOptions(),
                                             SS_ENGINE_ADMIN_PATH});
  words.insert(words.end(), arguments.begin(), arguments.end());
  THostProcess admin(kSetpriv, words);
  // Waits up to 60 s. A timeout returns -1, which like any non-zero exit raises an error carrying
  // the tool's standard error.
  const int exit = admin.WaitExit(60s);
  if (exit != 0)
    throw std::runtime_error("ss_engine_admin " + arguments.front() + " failed (exit " + std::to_string(exit) +
                             "): " + admin.ErrorOutput());
}

std::string TEngineServer::CreateDatabase(const std::string& name, const std::vector<std::string>& statements) {
  // Precondition: the server is stopped.
  if (Running()) throw std::runtime_error("CreateDatabase: stop the database server first");
  // The returned file path is the one Address expects.
  const std::string path = FFolder + "/data/" + name;
  std::vector<std::string> arguments = {"create-database", path, FUser};
  arguments.insert(arguments.end(), statements.begin(), statements.end());
  Admin(arguments);
  return path;
}

void TEngineServer::Start() {
  // Calling Start again while the server runs does nothing.
  if (Running()) return;
  FProcess = std::make_unique<THostProcess>(
      kSetpriv, AsServer({"FIREBIRD=" + FFolder, "FIREBIRD_LOCK=" + FFolder + "/lock", "TMPDIR=" + FFolder + "/tmp",
                          kServerProgram}));
  // Ends early when the server ends (its pid is gone once WaitExit reaped it).
  const pid_t pid = FProcess->Pid();
  const bool up = WaitUntil(
      [&] { return LoopbackAccepts(FPort) || (FProcess->WaitExit(0ms), ::kill(pid, 0) != 0); }, kStartLimit, 50ms);
  // The port is checked again because up is also true when the server process has died.
  if (!up || !LoopbackAccepts(FPort)) {
    const std::string output = FProcess->ErrorOutput();
    // The output was read first, because Stop moves it into FOutput and drops the process.
    Stop();
    throw std::runtime_error("the database server did not start on port " + std::to_string(FPort) + ": " + output);
  }
}

void TEngineServer::Stop() {
  if (!FProcess) return;
  FProcess->Signal(SIGTERM);
  // The server gets up to 10 s after SIGTERM, then SIGKILL and another 10 s at most.
  if (FProcess->WaitExit(kStopLimit) == -1) {
    FProcess->Signal(SIGKILL);
    FProcess->WaitExit(kStopLimit);
  }
  // Output adds up over every Start and Stop cycle, so earlier runs stay visible.
  FOutput += FProcess->ErrorOutput();
  FProcess.reset();
}

std::string TEngineServer::Address(const std::string& path) const {
  return "127.0.0.1/" + std::to_string(FPort) + ":" + path;
}

// The output of stopped runs, followed by what the running server has written so far.
std::string TEngineServer::Output() { return FOutput + (FProcess ? FProcess->ErrorOutput() : std::string()); }

}  // namespace ss::testing
