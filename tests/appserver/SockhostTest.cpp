// sockhost as its own process: it starts the COM server part before its
// ports, so a client of the host creates "pBrelSrvr.operationLayer" by
// ProgID or class id and runs SQL on the site database named in the
// database settings file; the registration switches end it at once, and with
// -Embedding it ends with its last object. Its database engine is fenced to
// the site database's folder: what a client's SQL cannot reach through it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "appserver/db/DatabaseFixture.h"
#include "client/Connection.h"
#include "platform/net/ListenSocket.h"
#include "platform/registry/RegistryApi.h"
#include "platform/text/Text.h"
#include "support/HostProcess.h"

namespace ss::appserver {
namespace {

using ss::testing::THostProcess;

class AppServerHostTest : public testing::TDatabaseFixture {
 protected:
  void SetUp() override {
    TDatabaseFixture::SetUp();
    Exec("CREATE TABLE T (ID INTEGER, V INTEGER)");
    Exec("INSERT INTO T VALUES (1, 0)");
    std::filesystem::create_directories(FFolder / "root/etc/socketserver");
    ::setenv("SOCKETSERVER_SYSROOT", (FFolder / "root").c_str(), 1);
    // The host's own folder has no database: the settings file names ours.
    const std::string config = FFolder / "root/etc/socketserver/database.conf";
    // A lock wait that would never end fails the test after the time-out
    // instead of hanging it.
    std::ofstream(config) << "user=sysdba\npassword=masterkey\ndatabase=" << DatabasePath()
                          << "\nlock_timeout=10\n";
    ::chmod(config.c_str(), 0600);
    // One port, 0: the host listens where the system lets it and prints it.
    namespace reg = ss::registry;
    reg::HKEY key{};
    reg::RegCreateKeyEx(reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\Socket Server\\Settings", reg::KEY_ALL_ACCESS,
                        &key);
    reg::RegSetStringValue(key, "Port", "0");
    reg::RegCloseKey(key);
    // A host built with a sanitizer: the client library's process-long
    // tables are no leak of ours, and the engine holds more locks at once
    // than the thread checker's deadlock detector can follow.
    const std::string suppressions = FFolder / "lsan.supp";
    std::ofstream(suppressions) << "leak:libfbclient.so\nleak:libEngine12.so\nleak:libicuuc.so\nleak:libicui18n.so\n";
    ::setenv("LSAN_OPTIONS", ("suppressions=" + suppressions).c_str(), 1);
    const std::string threadSuppressions = FFolder / "tsan.supp";
    std::ofstream(threadSuppressions) << "race:libEngine12.so\nrace:libfbclient.so\n";
    ::setenv("TSAN_OPTIONS", ("detect_deadlocks=0 suppressions=" + threadSuppressions).c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("LSAN_OPTIONS");
    ::unsetenv("TSAN_OPTIONS");
    ::unsetenv("SOCKETSERVER_SYSROOT");
    TDatabaseFixture::TearDown();
  }

  std::uint16_t FPort = 0;
};

TEST_F(AppServerHostTest, ClientsCreateTheApplicationServerByProgIdAndClassId) {
  THostProcess host(SS_SOCKHOST_PATH);
  FPort = host.ListeningPort();
  ASSERT_NE(FPort, 0) << host.ErrorOutput();
  {
    client::TConnection connection("127.0.0.1", FPort);
    for (const char* name : {"pBrelSrvr.operationLayer", "{0581AE4D-1A5E-499A-8E1A-1581FCFDC407}"}) {
      client::TObject layer = connection.Create(name);
      EXPECT_TRUE(layer.Call("openqry", {u"SELECT ID FROM T"}).ToBool()) << name;
      EXPECT_FALSE(layer.Call("openqry", {u"UPDATE T SET V = V + 1"}).ToBool()) << name;
      EXPECT_TRUE(layer.Call("queryExec", {u"SELECT ID FROM T"}).ToBool()) << name;
    }
  }
  host.Signal(SIGTERM);
  EXPECT_EQ(host.WaitExit(), 0) << host.ErrorOutput();
  EXPECT_EQ(host.ErrorOutput().find("[Error]"), std::string::npos) << host.ErrorOutput();
  EXPECT_EQ(Scalar("SELECT V FROM T"), 2);  // the host's work is in the database
}

TEST_F(AppServerHostTest, StoppingWithObjectsAliveWarnsAndEnds) {
  THostProcess host(SS_SOCKHOST_PATH);
  FPort = host.ListeningPort();
  ASSERT_NE(FPort, 0) << host.ErrorOutput();
  client::TConnection connection("127.0.0.1", FPort);
  client::TObject layer = connection.Create("pBrelSrvr.operationLayer");
  host.Signal(SIGTERM);
  EXPECT_EQ(host.WaitExit(), 0);
  EXPECT_NE(host.ErrorOutput().find("[COM Server Warning] There are still active COM objects in this application."),
            std::string::npos)
      << host.ErrorOutput();
}

TEST_F(AppServerHostTest, EmbeddingHostEndsWithItsLastObject) {
  THostProcess host(SS_SOCKHOST_PATH, {"-Embedding"});
  FPort = host.ListeningPort();
  ASSERT_NE(FPort, 0) << host.ErrorOutput();
  {
    client::TConnection connection("127.0.0.1", FPort);
    client::TObject layer = connection.Create("pBrelSrvr.operationLayer");
    EXPECT_TRUE(layer.Call("openqry", {u"SELECT ID FROM T"}).ToBool());
  }  // the client goes and its object with it: the host ends by itself
  EXPECT_EQ(host.WaitExit(), 0) << host.ErrorOutput();
}

// Through a client of the host: every way out of the site database's folder
// answers false and leaves nothing behind, and the site database goes on.
TEST_F(AppServerHostTest, ClientSqlStaysInsideTheSiteDatabasesFolder) {
  const std::string outside = FFolder / "outside";
  std::filesystem::create_directories(outside);
  const std::string other = outside + "/other.fdb";
  CreateDatabaseFile(other);
  {
    TSQLConnection connection;
    connection.Params() = TConnectionParams::Site(other, "sysdba", "masterkey");
    TSQLQuery query(connection);
    query.SetSQL("CREATE TABLE SECRET (ID INTEGER)");
    query.ExecSQL();
  }
  struct TAttempt {
    const char* Operation;
    std::string Sql;
    std::string File;  // a file the attempt would leave
  };
  const std::string eds = "' ON EXTERNAL DATA SOURCE '" + other + "'";
  const std::vector<TAttempt> attempts = {
      {"queryExec", "EXECUTE BLOCK AS BEGIN EXECUTE STATEMENT 'INSERT INTO SECRET VALUES (1)" + eds + "; END", ""},
      {"openqry",
       "EXECUTE BLOCK RETURNS (N INTEGER) AS BEGIN EXECUTE STATEMENT 'SELECT COUNT(*) FROM SECRET" + eds +
           " INTO :N; SUSPEND; END",
       ""},
      {"queryExec", "CREATE SHADOW 1 '" + outside + "/shadow.shd'", outside + "/shadow.shd"},
      {"queryExec", "ALTER DATABASE ADD DIFFERENCE FILE '" + outside + "/diff.delta'", outside + "/diff.delta"},
      {"queryExec", "CREATE USER SSFENCE PASSWORD 'planted'", ""},
      {"queryExec", "ALTER USER SYSDBA PASSWORD 'planted'", ""},
  };
  THostProcess host(SS_SOCKHOST_PATH);
  FPort = host.ListeningPort();
  ASSERT_NE(FPort, 0) << host.ErrorOutput();
  {
    client::TConnection connection("127.0.0.1", FPort);
    client::TObject layer = connection.Create("pBrelSrvr.operationLayer");
    for (const TAttempt& attempt : attempts) {
      EXPECT_FALSE(layer.Call(attempt.Operation, {text::Utf8ToUtf16(attempt.Sql)}).ToBool()) << attempt.Sql;
      if (!attempt.File.empty()) {
        EXPECT_FALSE(std::filesystem::exists(attempt.File)) << attempt.File;
      }
    }
    // Backup mode still works, with its difference file beside the database.
    EXPECT_TRUE(layer.Call("queryExec", {u"ALTER DATABASE BEGIN BACKUP"}).ToBool());
    EXPECT_TRUE(layer.Call("queryExec", {u"ALTER DATABASE END BACKUP"}).ToBool());
    EXPECT_FALSE(std::filesystem::exists(outside + "/diff.delta"));
    EXPECT_TRUE(layer.Call("queryExec", {u"UPDATE T SET V = 5"}).ToBool());
    EXPECT_TRUE(layer.Call("openqry", {u"SELECT V FROM T"}).ToBool());
  }
  host.Signal(SIGTERM);
  EXPECT_EQ(host.WaitExit(), 0) << host.ErrorOutput();
  EXPECT_EQ(Scalar("SELECT V FROM T"), 5);
  TSQLConnection connection;
  connection.Params() = TConnectionParams::Site(other, "sysdba", "masterkey");
  TSQLQuery query(connection);
  query.SetSQL("SELECT COUNT(*) FROM SECRET");
  query.Open();
  EXPECT_EQ(query.Value(0).Integer, 0);
}

// One client's openqry of an UPDATE ... RETURNING does not hold the row:
// another client's update of it goes through (with the lock time-out of the
// settings file, a held row would fail it after ten seconds).
TEST_F(AppServerHostTest, OneRowResultsHoldNoLocks) {
  THostProcess host(SS_SOCKHOST_PATH);
  FPort = host.ListeningPort();
  ASSERT_NE(FPort, 0) << host.ErrorOutput();
  {
    client::TConnection first("127.0.0.1", FPort);
    client::TConnection second("127.0.0.1", FPort);
    client::TObject reader = first.Create("pBrelSrvr.operationLayer");
    client::TObject writer = second.Create("pBrelSrvr.operationLayer");
    ASSERT_TRUE(reader.Call("openqry", {u"UPDATE T SET V = V + 1 WHERE ID = 1 RETURNING V"}).ToBool());
    EXPECT_TRUE(writer.Call("queryExec", {u"UPDATE T SET V = 10 WHERE ID = 1"}).ToBool());
    EXPECT_TRUE(writer.Call("queryExec", {u"DELETE FROM T WHERE ID = 1 AND V = 10"}).ToBool());
  }
  host.Signal(SIGTERM);
  EXPECT_EQ(host.WaitExit(), 0) << host.ErrorOutput();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T"), 0);
}

TEST_F(AppServerHostTest, RegistrationSwitchesEndTheHostAtOnce) {
  for (const char* flag : {"/REGSERVER", "-unregserver"}) {
    THostProcess host(SS_SOCKHOST_PATH, {flag});
    EXPECT_EQ(host.WaitExit(), 0) << flag << host.ErrorOutput();
    EXPECT_EQ(host.ListeningPort(std::chrono::milliseconds(100)), 0) << flag;
  }
  namespace reg = ss::registry;
  reg::HKEY key{};
  EXPECT_NE(reg::RegOpenKeyEx(reg::HKEY_CLASSES_ROOT, "pBrelSrvr.operationLayer", reg::KEY_READ, &key),
            reg::ERROR_SUCCESS);
}

}  // namespace
}  // namespace ss::appserver
