// The fence around the database engine, in a program whose engine is fenced
// before its first use, as a serving program's is: database files only in
// the site folder, no external files or UDFs, no user management, and the
// engine's own message for each refusal. (Through a socket client against
// sockhost: tests/appserver/SockhostFenceTest.cpp.)
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "appserver/TempFolder.h"
#include "appserver/db/values/DatabaseError.h"
#include "appserver/db/SQLConnection.h"
#include "appserver/db/SQLQuery.h"
#include "appserver/db/SiteDatabase.h"
#include "appserver/db/fb/EngineFence.h"
#include "appserver/db/fb/FbServices.h"
#include "platform/base/Errors.h"
#include "support/RefusingPort.h"

extern char** environ;

namespace ss::appserver {
namespace {

namespace fs = std::filesystem;

// The program's folders: root/site/data is fenced, root/outside is not.
testing::TTempFolder& Root() {
  static testing::TTempFolder root;
  return root;
}
std::string SiteFolder() { return Root() / "site/data"; }
std::string Outside() { return Root() / "outside"; }

// A private folder a killed process of this user left behind.
std::string& StaleFolder() {
  static std::string folder;
  return folder;
}

class TFenceEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    const pid_t child = ::fork();  // a process that has ended: its number is free
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const char* base = std::getenv("TMPDIR");
    StaleFolder() = std::string(base != nullptr && *base == '/' ? base : "/tmp") + "/socketserver-engine." +
                    std::to_string(child) + ".stale1";
    fs::create_directories(StaleFolder());
    std::ofstream(StaleFolder() + "/firebird.conf") << "# left behind\n";
    fs::create_directories(Outside());
    // A child program of UnsafeTemporaryFoldersAreRefused: its own folders
    // are made already, the fence gets the folder under test.
    if (const char* temporary = std::getenv("SS_FENCE_TMPDIR")) ::setenv("TMPDIR", temporary, 1);
    // Not made yet: the fence takes a folder that does not exist so far.
    EXPECT_EQ(fb::FenceEngine(SiteFolder()), fs::canonical(Root().Path()).string() + "/site/data");
    fs::create_directories(SiteFolder());
    // A database outside the fence: made inside, then copied out (the
    // fenced engine cannot make it there).
    CreateDatabaseFile(SiteFolder() + "/other.fdb");
    fs::copy_file(SiteFolder() + "/other.fdb", Outside() + "/other.fdb");
    fs::remove(SiteFolder() + "/other.fdb");
  }
};

[[maybe_unused]] ::testing::Environment* const kFence = ::testing::AddGlobalTestEnvironment(new TFenceEnvironment);

class EngineFenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
      if (c == '/') c = '_';
    FDatabase = SiteFolder() + "/" + name + ".fdb";
    CreateDatabaseFile(FDatabase);
    FConnection = Connect(FDatabase);
  }
  void TearDown() override { FConnection.reset(); }

  static std::unique_ptr<TSQLConnection> Connect(const std::string& database) {
    auto connection = std::make_unique<TSQLConnection>();
    connection->Params() = TConnectionParams::Site(database, "sysdba", "masterkey");
    return connection;
  }
  void Exec(const std::string& sql) {
    TSQLQuery query(*FConnection);
    query.SetSQL(sql);
    query.ExecSQL();
  }
  // The engine's message for sql; "" when it went through.
  std::string Failure(const std::string& sql) {
    try {
      Exec(sql);
    } catch (const EDatabaseError& error) {
      return error.what();
    }
    return "";
  }
  std::int64_t Count(const std::string& sql) {
    TSQLQuery query(*FConnection);
    query.SetSQL(sql);
    query.Open();
    return query.Value(0).Integer;
  }

  std::string FDatabase;
  std::unique_ptr<TSQLConnection> FConnection;
};

TEST_F(EngineFenceTest, TheSiteFolderWorksAsEver) {
  Exec("CREATE TABLE T (ID INTEGER)");
  Exec("INSERT INTO T VALUES (1)");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM T"), 1);
  // Backup mode keeps its difference file beside the database.
  Exec("ALTER DATABASE BEGIN BACKUP");
  Exec("ALTER DATABASE END BACKUP");
}

// The services manager works inside the fence: a backup to a folder
// outside it (a backup file is no database) and a restore beside the site
// database.
TEST_F(EngineFenceTest, BackupAndRestoreWorkInsideTheFence) {
  Exec("CREATE TABLE T (ID INTEGER)");
  Exec("INSERT INTO T VALUES (1)");
  FConnection->Close();
  fb::TFbServices services("sysdba", "masterkey");
  const std::string backup = Outside() + "/site.gbk";
  services.Backup(FDatabase, backup, [](std::string_view) {});
  EXPECT_TRUE(fs::exists(backup));
  const std::string restored = SiteFolder() + "/restored.fdb";
  services.Restore(backup, restored, [](std::string_view) {});
  auto connection = Connect(restored);
  TSQLQuery query(*connection);
  query.SetSQL("SELECT COUNT(*) FROM T");
  query.Open();
  EXPECT_EQ(query.Value(0).Integer, 1);
  query.Close();
  connection->Close();
  // Restoring outside the fence is refused.
  EXPECT_THROW(services.Restore(backup, Outside() + "/restored.fdb", [](std::string_view) {}), EError);
  EXPECT_FALSE(fs::exists(Outside() + "/restored.fdb"));
}

TEST_F(EngineFenceTest, DatabasesOutsideAreRefused) {
  auto other = Connect(Outside() + "/other.fdb");
  try {
    other->Open();
    FAIL() << "attached outside the fence";
  } catch (const EDatabaseError& error) {
    EXPECT_NE(std::string(error.what()).find("is not allowed by server configuration"), std::string::npos)
        << error.what();
  }
  // Nor through a link inside the folder.
  fs::create_symlink(Outside() + "/other.fdb", SiteFolder() + "/link.fdb");
  auto linked = Connect(SiteFolder() + "/link.fdb");
  EXPECT_THROW(linked->Open(), EDatabaseError);
  fs::remove(SiteFolder() + "/link.fdb");
}

TEST_F(EngineFenceTest, ExternalDataSourcesOutsideAreRefused) {
  const std::string failure = Failure(
      "EXECUTE BLOCK AS BEGIN EXECUTE STATEMENT 'CREATE TABLE PLANTED (ID INTEGER)' ON EXTERNAL DATA SOURCE '" +
      Outside() + "/other.fdb'; END");
  EXPECT_NE(failure.find("Use of database at location " + fs::canonical(Outside()).string() +
                         "/other.fdb is not allowed by server configuration"),
            std::string::npos)
      << failure;
}

// Each attempt is refused with the engine's message and leaves no file.
struct TFileCase {
  const char* Name;
  const char* Statement;  // %s: the file outside the fence
  const char* Then;       // a statement that would write the file, or ""
  const char* Message;
};

class EngineFenceFileTest : public EngineFenceTest, public ::testing::WithParamInterface<TFileCase> {};

TEST_P(EngineFenceFileTest, FilesOutsideAreRefused) {
  const std::string file = Outside() + "/" + GetParam().Name;
  std::string statement = GetParam().Statement;
  statement.replace(statement.find("%s"), 2, file);
  std::string failure = Failure(statement);
  if (failure.empty() && *GetParam().Then != '\0') failure = Failure(GetParam().Then);
  EXPECT_NE(failure.find(GetParam().Message), std::string::npos) << failure;
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM RDB$DATABASE"), 1);  // the database goes on working
}

INSTANTIATE_TEST_SUITE_P(
    Attempts, EngineFenceFileTest,
    ::testing::Values(
        TFileCase{"Shadow", "CREATE SHADOW 1 '%s'", "", "Use of additional database file at location"},
        TFileCase{"DifferenceFile", "ALTER DATABASE ADD DIFFERENCE FILE '%s'", "ALTER DATABASE BEGIN BACKUP",
                  "Use of additional database file at location"},
        TFileCase{"ExternalTable", "CREATE TABLE EXT EXTERNAL FILE '%s' (S CHAR(10))",
                  "INSERT INTO EXT VALUES ('planted')", "Use of external file at location"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Plain TCP listeners on one loopback port, for IPv4 and IPv6, and on the
// engine's default port where it is free: whatever connects is seen.
class TLoopbackListeners {
 public:
  TLoopbackListeners() {
    for (int attempt = 0; attempt < 20 && FPort == 0; ++attempt) {
      Close();
      const int v4 = Listen(AF_INET, 0);
      if (v4 < 0) continue;
      sockaddr_in address{};
      socklen_t length = sizeof address;
      ::getsockname(v4, reinterpret_cast<sockaddr*>(&address), &length);
      const std::uint16_t port = ntohs(address.sin_port);
      const int v6 = Listen(AF_INET6, port);
      if (v6 < 0) continue;
      FPort = port;
    }
    if (FPort == 0) throw std::runtime_error("no loopback port for both address families");
    FDefaultPortHeld = Listen(AF_INET, kDefaultPort) >= 0;
    FDefaultPortHeld = Listen(AF_INET6, kDefaultPort) >= 0 && FDefaultPortHeld;
  }
  ~TLoopbackListeners() { Close(); }
  TLoopbackListeners(const TLoopbackListeners&) = delete;
  TLoopbackListeners& operator=(const TLoopbackListeners&) = delete;

  std::uint16_t Port() const { return FPort; }
  // Whether connections to the default port are seen too.
  bool DefaultPortHeld() const { return FDefaultPortHeld; }

  // How many connections wait on any listener, after a short poll.
  int Accepted() {
    std::vector<pollfd> fds;
    for (int fd : FFds) fds.push_back(pollfd{fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 200) <= 0) return 0;
    int count = 0;
    for (int fd : FFds)
      for (int client; (client = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0; ++count)
        ::close(client);
    return count;
  }

  static constexpr std::uint16_t kDefaultPort = 3050;

 private:
  int Listen(int family, std::uint16_t port) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_storage storage{};
    socklen_t length;
    if (family == AF_INET) {
      auto* address = reinterpret_cast<sockaddr_in*>(&storage);
      address->sin_family = AF_INET;
      address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address->sin_port = htons(port);
      length = sizeof *address;
    } else {
      const int one = 1;
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
      auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
      address->sin6_family = AF_INET6;
      address->sin6_addr = in6addr_loopback;
      address->sin6_port = htons(port);
      length = sizeof *address;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 16) != 0) {
      ::close(fd);
      return -1;
    }
    FFds.push_back(fd);
    return fd;
  }
  void Close() {
    for (int fd : FFds) ::close(fd);
    FFds.clear();
  }

  std::vector<int> FFds;
  std::uint16_t FPort = 0;
  bool FDefaultPortHeld = false;
};

// Each spelling of another server's database is refused with the engine's
// message, and nothing connects anywhere.
struct TRemoteCase {
  const char* Name;
  const char* Location;  // %p: the listeners' port, %d: this test's site database
  bool DefaultPort;      // the spelling names no port: the engine's default one
  const char* Message;
};

constexpr const char* kUnavailable = "unavailable database";

class EngineFenceRemoteTest : public EngineFenceTest, public ::testing::WithParamInterface<TRemoteCase> {};

TEST_P(EngineFenceRemoteTest, OtherServersAreNeverReached) {
  TLoopbackListeners listeners;
  std::string location = GetParam().Location;
  if (const std::size_t at = location.find("%p"); at != std::string::npos)
    location.replace(at, 2, std::to_string(listeners.Port()));
  if (const std::size_t at = location.find("%d"); at != std::string::npos) location.replace(at, 2, FDatabase);
  const std::string failure =
      Failure("EXECUTE BLOCK AS DECLARE N INTEGER; BEGIN EXECUTE STATEMENT 'select 1 from rdb$database' "
              "ON EXTERNAL '" + location + "' AS USER 'SYSDBA' PASSWORD 'x' INTO :N; END");
  EXPECT_NE(failure.find(GetParam().Message), std::string::npos) << location << ": " << failure;
  EXPECT_EQ(listeners.Accepted(), 0) << location;
  if (GetParam().DefaultPort && !listeners.DefaultPortHeld())
    std::cerr << "port " << TLoopbackListeners::kDefaultPort << " is taken: connections to it are not watched\n";
  EXPECT_EQ(Count("SELECT COUNT(*) FROM RDB$DATABASE"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, EngineFenceRemoteTest,
    ::testing::Values(
        TRemoteCase{"HostPath", "127.0.0.1:/nowhere.fdb", true, kUnavailable},
        TRemoteCase{"HostPortPath", "127.0.0.1/%p:/nowhere.fdb", false, kUnavailable},
        TRemoteCase{"LocalhostPath", "localhost:/nowhere.fdb", true, kUnavailable},
        TRemoteCase{"LocalhostPortPath", "localhost/%p:/nowhere.fdb", false, kUnavailable},
        TRemoteCase{"Inet", "inet://127.0.0.1:%p//nowhere.fdb", false, kUnavailable},
        TRemoteCase{"InetNoPort", "inet://localhost//nowhere.fdb", true, kUnavailable},
        TRemoteCase{"Inet4", "inet4://127.0.0.1:%p//nowhere.fdb", false, kUnavailable},
        TRemoteCase{"Inet6", "Firebird::inet6://[::1]:%p//nowhere.fdb", false, kUnavailable},
        TRemoteCase{"Inet6Long", "inet6://[0:0:0:0:0:0:0:1]:%p//nowhere.fdb", false, kUnavailable},
        TRemoteCase{"Ipv6PortPath", "Firebird::[::1]/%p:/nowhere.fdb", false, kUnavailable},
        TRemoteCase{"Ipv6Path", "Firebird::[::1]:/nowhere.fdb", true, kUnavailable},
        TRemoteCase{"Ipv6LongPortPath", "[0:0:0:0:0:0:0:1]/%p:/nowhere.fdb", false, kUnavailable},
        // "::" separates a provider's name; "[" is no provider.
        TRemoteCase{"Ipv6Short", "[::1]/%p:/nowhere.fdb", false, "External Data Source provider '[' not found"},
        TRemoteCase{"SiteDatabaseThroughTheNetwork", "localhost/%p:%d", false, kUnavailable}),
    [](const auto& info) { return std::string(info.param.Name); });

// The server's own connection to a site database on a database server
// still goes through the network: a refused port is what it meets.
TEST(EngineFence, ASiteDatabaseOnADatabaseServerIsStillReached) {
  ss::testing::TRefusingPort port;
  auto connection = std::make_unique<TSQLConnection>();
  connection->Params() =
      TConnectionParams::Site("127.0.0.1/" + std::to_string(port.Port()) + ":/site.fdb", "sysdba", "x");
  try {
    connection->Open();
    FAIL() << "attached through a refusing port";
  } catch (const EDatabaseError& error) {
    EXPECT_EQ(std::string(error.what()).find(kUnavailable), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("127.0.0.1"), std::string::npos) << error.what();
  }
}

// External routine engines are not there to load.
TEST_F(EngineFenceTest, ExternalRoutineEnginesAreRefused) {
  for (const char* engine : {"UDR", "udr_engine", "Engine12"}) {
    std::string failure = Failure(std::string("CREATE FUNCTION SS_EXTERNAL (X INTEGER) RETURNS INTEGER "
                                              "EXTERNAL NAME 'udrcpp_example!sum_args' ENGINE ") +
                                  engine);
    if (failure.empty()) {
      failure = Failure("EXECUTE BLOCK AS DECLARE N INTEGER; BEGIN N = SS_EXTERNAL(1); END");
      Exec("DROP FUNCTION SS_EXTERNAL");
    }
    EXPECT_NE(failure.find("External engine "), std::string::npos) << engine << ": " << failure;
    EXPECT_NE(failure.find("not found"), std::string::npos) << engine << ": " << failure;
  }
}

// The files this process has mapped, from /proc/self/maps.
std::vector<std::string> MappedFiles() {
  std::vector<std::string> files;
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);)
    if (const std::size_t slash = line.find('/'); slash != std::string::npos) files.push_back(line.substr(slash));
  return files;
}

// The engine's lock table and shared memory are files of the private
// folder, never of the machine-wide lock folder.
TEST_F(EngineFenceTest, LockFilesAreInsideThePrivateFolder) {
  Exec("CREATE TABLE T (ID INTEGER)");
  const char* lock = std::getenv("FIREBIRD_LOCK");
  ASSERT_NE(lock, nullptr);
  const std::string folder = fs::canonical(lock).string();
  EXPECT_EQ(folder.rfind(fs::canonical(std::getenv("FIREBIRD")).string() + "/", 0), 0u) << folder;
  bool lockTable = false;
  for (const std::string& file : MappedFiles()) {
    EXPECT_EQ(file.rfind("/tmp/firebird/", 0), std::string::npos) << file;
    lockTable = lockTable || (file.rfind(folder + "/fb_lock_", 0) == 0);
  }
  EXPECT_TRUE(lockTable) << "no lock table mapped from " << folder;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path(), error).string();
    EXPECT_EQ(target.rfind("/tmp/firebird/", 0), std::string::npos) << target;
  }
}

// Runs this program again with TMPDIR set to temporary (for the fence only,
// when fenceOnly) and only the tests filter names, its output into output;
// returns its wait status.
int RunChild(const std::string& temporary, bool fenceOnly, const std::string& filter, const std::string& output) {
  const char* base = std::getenv("TMPDIR");
  std::vector<std::string> variables{"SS_FENCE_CHILD=1"};
  if (fenceOnly) {
    variables.push_back("SS_FENCE_TMPDIR=" + temporary);
    if (base != nullptr) variables.push_back(std::string("TMPDIR=") + base);
  } else {
    variables.push_back("TMPDIR=" + temporary);
  }
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string text = *variable;
    if (text.rfind("TMPDIR=", 0) != 0 && text.rfind("SS_FENCE", 0) != 0 && text.rfind("FIREBIRD", 0) != 0 && text.rfind("GTEST_", 0) != 0)
      variables.push_back(text);
  }
  std::vector<char*> environment;
  for (std::string& variable : variables) environment.push_back(variable.data());
  environment.push_back(nullptr);
  std::string program = fs::read_symlink("/proc/self/exe").string();
  std::string argument = "--gtest_filter=" + filter;
  char* arguments[] = {program.data(), argument.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, arguments, environment.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  return ::waitpid(child, &status, 0) == child ? status : -1;
}

std::string FileText(const std::string& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// A program that used the engine leaves nothing in its temporary folder.
TEST(EngineFence, NothingIsLeftInTheTemporaryFolder) {
  if (std::getenv("SS_FENCE_CHILD") != nullptr) GTEST_SKIP() << "the child itself";
  testing::TTempFolder temporary;
  testing::TTempFolder output;
  const int status = RunChild(temporary.Path(), false, "EngineFenceTest.LockFilesAreInsideThePrivateFolder", output / "log");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << FileText(output / "log");
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(temporary.Path())) left.push_back(entry.path().string());
  EXPECT_TRUE(left.empty()) << left.front();
}

// A temporary folder another user could take over stops the fence.
TEST(EngineFence, UnsafeTemporaryFoldersAreRefused) {
  if (std::getenv("SS_FENCE_CHILD") != nullptr) GTEST_SKIP() << "the child itself";
  testing::TTempFolder root;
  fs::create_directories(root / "open");
  fs::permissions(root / "open", fs::perms::all);  // 0777, not sticky
  std::ofstream(root / "file") << "not a folder\n";
  struct TCase {
    std::string Folder;
    const char* Message;
  };
  for (const TCase& unsafe : {TCase{"relative/tmp", "is not an absolute path"},
                              TCase{root / "missing", "Cannot use the temporary folder"},
                              TCase{root / "file", "is not a folder"},
                              TCase{root / "open", "is writable by other users and not sticky"}}) {
    const int status = RunChild(unsafe.Folder, true, "EngineFence.IsSetOnceForTheProcess", root / "log");
    const std::string log = FileText(root / "log");
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << unsafe.Folder;
    EXPECT_NE(log.find(unsafe.Message), std::string::npos) << unsafe.Folder << ": " << log;
  }
}

TEST_F(EngineFenceTest, UdfLibrariesAreRefused) {
  Exec("DECLARE EXTERNAL FUNCTION SS_ABS DOUBLE PRECISION RETURNS DOUBLE PRECISION BY VALUE "
       "ENTRY_POINT 'IB_UDF_abs' MODULE_NAME 'ib_udf'");
  const std::string failure = Failure("EXECUTE BLOCK AS DECLARE X DOUBLE PRECISION; BEGIN X = SS_ABS(-1); END");
  EXPECT_NE(failure.find("module name or entrypoint could not be found"), std::string::npos) << failure;
}

TEST_F(EngineFenceTest, UserManagementNeverReachesASecurityDatabase) {
  for (const char* statement : {"CREATE USER SSFENCE PASSWORD 'planted'", "ALTER USER SYSDBA PASSWORD 'planted'",
                                "DROP USER SYSDBA"}) {
    EXPECT_NE(Failure(statement).find("Missing requested management plugin"), std::string::npos) << statement;
  }
  // Global mappings live in the security database: the fence's own, which
  // never exists, never the machine's.
  const std::string mapping = Failure("CREATE GLOBAL MAPPING SSFENCE USING PLUGIN SRP FROM ANY USER TO USER");
  EXPECT_NE(mapping.find("security.fdb"), std::string::npos) << mapping;
  EXPECT_EQ(mapping.find("/var/lib/firebird"), std::string::npos) << mapping;
}

TEST(EngineFence, IsSetOnceForTheProcess) {
  const std::string fenced = fb::FencedFolder();
  EXPECT_EQ(fenced, fs::canonical(SiteFolder()).string());
  EXPECT_EQ(fb::FenceEngine(SiteFolder() + "/"), fenced);  // the same folder again does nothing
  EXPECT_THROW(fb::FenceEngine(Outside()), EError);
  // The configuration is the process's own, and private.
  const char* config = std::getenv("FIREBIRD");
  ASSERT_NE(config, nullptr);
  struct stat info;
  ASSERT_EQ(::stat(config, &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, ::geteuid());
  EXPECT_TRUE(fs::exists(std::string(config) + "/firebird.conf"));
}

TEST(EngineFence, FoldersOfKilledProcessesAreRemoved) {
  EXPECT_FALSE(fs::exists(StaleFolder())) << StaleFolder();
  EXPECT_NE(std::string(std::getenv("FIREBIRD")).find("/socketserver-engine." + std::to_string(::getpid()) + "."),
            std::string::npos);
}

TEST(EngineFence, FolderNamesTheConfigurationWouldMisreadAreRefused) {
  for (const char* folder : {"/srv/a;b", "/srv/a#b", "/srv/$(root)", "/srv/a\nDatabaseAccess = Full"}) {
    EXPECT_THROW(fb::FenceEngine(folder), EError) << folder;
  }
}

}  // namespace
}  // namespace ss::appserver
