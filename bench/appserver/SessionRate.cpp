// bench_session_rate: short client sessions against serving programs
// (sockhost, socketserver), one program after the other in one run, so that
// builds meet the same machine:
//
//   1. sessions per second, one after the other, with nothing else connected;
//      a session is what socketclient does: connect, create
//      "pBrelSrvr.operationLayer", openqry "SELECT 1 FROM RDB$DATABASE",
//      release, close;
//   2. the same while one other client keeps an object alive;
//   3. `socketclient query "select 1 from rdb$database"` run N times in a
//      row, wall time.
//
// Each program gets a machine root of its own (SOCKETSERVER_SYSROOT) with one
// port below the ephemeral range, a database settings file naming a fresh
// database of its own, and Qt's offscreen platform (socketserver shows its
// console there). It is stopped with SIGTERM after its figures. Loopback only.
//
// --linger S sets the engine's own linger (ALTER DATABASE SET LINGER TO S)
// on each fresh database through its program before the figures, to compare that way of
// keeping the database open with the server's own hold.
//
// usage: bench_session_rate [--seconds S] [--queries N] [--linger S] [--socketclient PATH] PROGRAM...
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "appserver/db/SiteDatabase.h"
#include "client/Connection.h"
#include "platform/registry/RegistryApi.h"
#include "platform/sys/ProcessPaths.h"
#include "support/HostProcess.h"
#include "support/UnusedPort.h"
#include "support/CountArgument.h"
#include "protocol/AppServerName.h"

extern char** environ;

namespace {

using namespace ss;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kMaxSeconds = 60;
constexpr int kMaxQueries = 10'000;
constexpr int kMaxLinger = 3600;
constexpr int kWarmUpSessions = 5;
constexpr std::chrono::seconds kStartLimit{30};
constexpr const char* kProgId = protocol::kAppServerProgId;
constexpr const char16_t* kStatement = u"SELECT 1 FROM RDB$DATABASE";

constexpr const char* kUsage =
    "usage: bench_session_rate [--seconds 1-60] [--queries 1-10000] [--linger 0-3600] [--socketclient PATH]\n"
    "                          PROGRAM...\n"
    "Short sessions against each serving program (sockhost or socketserver), one after the other.\n"
    "  --seconds S          seconds per rate (default 5)\n"
    "  --queries N          socketclient query runs in a row (default 100)\n"
    "  --linger S           set the engine's linger on each fresh database (default: none)\n"
    "  --socketclient PATH  the client to run (default: the one beside this tool)\n";

struct TOptions {
  int Seconds = 5;
  int Queries = 100;
  int Linger = 0;
  std::string SocketClient;
  std::vector<std::string> Programs;
};

struct TFigures {
  std::string Program;
  double NoneAlive = 0;  // sessions per second
  double OneAlive = 0;
  double QueriesSeconds = 0;  // wall time of the socketclient runs
  int QueryFailures = 0;
};

using test::ParseCount;

TOptions ParseOptions(int argc, char** argv) {
  TOptions options;
  options.SocketClient = (fs::path(sys::ProgramFolder()) / "socketclient").string();
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool valued = argument == "--seconds" || argument == "--queries" || argument == "--linger" ||
                        argument == "--socketclient";
    if (valued && i + 1 >= argc) throw std::invalid_argument(argument + " needs a value");
    if (argument == "--seconds") {
      options.Seconds = ParseCount(argv[++i], 1, kMaxSeconds, "--seconds");
    } else if (argument == "--queries") {
      options.Queries = ParseCount(argv[++i], 1, kMaxQueries, "--queries");
    } else if (argument == "--linger") {
      options.Linger = ParseCount(argv[++i], 0, kMaxLinger, "--linger");
    } else if (argument == "--socketclient") {
      options.SocketClient = argv[++i];
    } else if (argument.rfind("--", 0) == 0) {
      throw std::invalid_argument("unknown option " + argument);
    } else {
      options.Programs.push_back(argument);
    }
  }
  if (options.Programs.empty()) throw std::invalid_argument("no program given");
  return options;
}

// A private machine root, port and database for one program; removed at the end.
class TServingRoot {
 public:
  TServingRoot() {
    std::string pattern = (fs::temp_directory_path() / "ss-sessions-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
    fs::create_directories(FPath / "root/etc/socketserver");
    ::setenv("SOCKETSERVER_SYSROOT", (FPath / "root").c_str(), 1);
    const std::string database = (FPath / "data/site.fdb").string();
    fs::create_directories(FPath / "data");
    appserver::CreateDatabaseFile(database);
    const std::string config = FPath / "root/etc/socketserver/database.conf";
    std::ofstream(config) << "user=sysdba\npassword=masterkey\ndatabase=" << database << "\n";
    ::chmod(config.c_str(), 0600);
    FPort = ss::testing::UnusedPort();
    registry::HKEY key{};
    if (registry::RegCreateKeyEx(registry::HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\Socket Server\\Settings",
                                 registry::KEY_ALL_ACCESS, &key) != registry::ERROR_SUCCESS ||
        registry::RegSetStringValue(key, "Port", std::to_string(FPort)) != registry::ERROR_SUCCESS) {
      throw std::runtime_error("cannot store the port");
    }
    registry::RegCloseKey(key);
  }
  ~TServingRoot() {
    ::unsetenv("SOCKETSERVER_SYSROOT");
    std::error_code ignored;
    fs::remove_all(FPath, ignored);
  }
  TServingRoot(const TServingRoot&) = delete;
  TServingRoot& operator=(const TServingRoot&) = delete;

  std::uint16_t Port() const { return FPort; }

 private:
  fs::path FPath;
  std::uint16_t FPort = 0;
};

void Session(std::uint16_t port) {
  client::TConnection connection("127.0.0.1", port);
  client::TObject layer = connection.Create(kProgId);
  if (!layer.Call("openqry", {kStatement}).ToBool()) throw std::runtime_error("openqry answered false");
  layer.Release();
}

bool WaitAccepting(std::uint16_t port) {
  const auto end = Clock::now() + kStartLimit;
  while (Clock::now() < end) {
    try {
      client::TConnection probe("127.0.0.1", port);
      return true;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  return false;
}

double SessionsPerSecond(std::uint16_t port, int seconds) {
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  long sessions = 0;
  while (Clock::now() < end) {
    Session(port);
    ++sessions;
  }
  return static_cast<double>(sessions) / std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs the client to its end, its output thrown away; its exit code.
int RunClient(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot run " + arguments[0] + ": " + std::strerror(spawned));
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TFigures Measure(const std::string& program, const TOptions& options) {
  TFigures figures;
  figures.Program = program;
  TServingRoot root;
  ss::testing::THostProcess host(program);
  if (!WaitAccepting(root.Port())) throw std::runtime_error(program + " does not accept: " + host.ErrorOutput());
  if (options.Linger > 0) {
    // Through the program's own engine: one in this process would linger
    // on the file itself and keep the program out.
    client::TConnection connection("127.0.0.1", root.Port());
    const std::string seconds = std::to_string(options.Linger);
    const std::u16string alter = u"ALTER DATABASE SET LINGER TO " + std::u16string(seconds.begin(), seconds.end());
    if (!connection.Create(kProgId).Call("queryExec", {alter}).ToBool())
      throw std::runtime_error("cannot set the linger");
  }
  for (int i = 0; i < kWarmUpSessions; ++i) Session(root.Port());

  figures.NoneAlive = SessionsPerSecond(root.Port(), options.Seconds);
  {
    client::TConnection other("127.0.0.1", root.Port());
    client::TObject alive = other.Create(kProgId);
    figures.OneAlive = SessionsPerSecond(root.Port(), options.Seconds);
  }

  const std::vector<std::string> query{options.SocketClient, "--port", std::to_string(root.Port()), "query",
                                       "select 1 from rdb$database"};
  const auto start = Clock::now();
  for (int i = 0; i < options.Queries; ++i) figures.QueryFailures += RunClient(query) != 0 ? 1 : 0;
  figures.QueriesSeconds = std::chrono::duration<double>(Clock::now() - start).count();

  host.Signal(SIGTERM);
  if (host.WaitExit() != 0) std::fprintf(stderr, "%s did not end cleanly: %s\n", program.c_str(), host.ErrorOutput().c_str());
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  try {
    options = ParseOptions(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_session_rate: %s\n%s", error.what(), kUsage);
    return 2;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<TFigures> all;
  try {
    for (const std::string& program : options.Programs) {
      std::fprintf(stderr, "measuring %s\n", program.c_str());
      all.push_back(Measure(program, options));
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_session_rate: %s\n", error.what());
    appserver::ShutdownDatabaseEngine();
    return 1;
  }
  appserver::ShutdownDatabaseEngine();
  if (options.Linger > 0) std::printf("every database set to linger %d s\n", options.Linger);
  std::printf("%-50s %12s %12s %8s %14s\n", "program", "none alive/s", "one alive/s", "ratio",
              "queries wall s");
  for (const TFigures& f : all) {
    std::printf("%-50s %12.1f %12.1f %8.2f %11.2f (%d)%s\n", f.Program.c_str(), f.NoneAlive, f.OneAlive,
                f.OneAlive > 0 ? f.NoneAlive / f.OneAlive : 0.0, f.QueriesSeconds, options.Queries,
                f.QueryFailures > 0 ? (" " + std::to_string(f.QueryFailures) + " failed").c_str() : "");
  }
  return 0;
}
