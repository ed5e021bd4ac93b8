// The fence around the database engine, in a program whose engine is fenced
// before its first use, as a serving program's is: database files only in
// the site folder, no external files or UDFs, no user management, and the
// engine's own message for each refusal. (Through a socket client against
// sockhost: tests/appserver/SockhostFenceTest.cpp.)
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "appserver/TempFolder.h"
#include "appserver/db/DatabaseError.h"
#include "appserver/db/SQLConnection.h"
#include "appserver/db/SQLQuery.h"
#include "appserver/db/SiteDatabase.h"
#include "appserver/db/fb/EngineFence.h"
#include "appserver/db/fb/FbServices.h"
#include "platform/base/Errors.h"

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
