// sockhost as its own process: it starts the COM server part before its
// ports, so a client of the host creates the application server by
// ProgID or class id and runs SQL on the site database named in the
// database settings file; the registration switches end it at once, and with
// -Embedding it ends with its last object. Its database engine is fenced to
// the site database's folder: what a client's SQL cannot reach through it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "appserver/SockhostFixture.h"
#include "client/Connection.h"
#include "platform/net/ListenSocket.h"
#include "platform/net/WinSocket.h"
#include "platform/registry/RegistryApi.h"
#include "platform/text/Text.h"
#include "protocol/AppServerName.h"
#include "support/Frames.h"
#include "support/HostProcess.h"
#include "support/Sanitizers.h"
#include "support/WaitUntil.h"
#include "support/WireClient.h"

namespace ss::appserver {
namespace {

using ss::testing::THostProcess;
using namespace std::chrono_literals;

using AppServerHostTest = testing::TSockhostFixture;

TEST_F(AppServerHostTest, ClientsCreateTheApplicationServerByProgIdAndClassId) {
  THostProcess host(SS_SOCKHOST_PATH);
  FPort = host.ListeningPort();
  ASSERT_NE(FPort, 0) << host.ErrorOutput();
  {
    client::TConnection connection("127.0.0.1", FPort);
    for (const char* name : {protocol::kAppServerProgId, "{0581AE4D-1A5E-499A-8E1A-1581FCFDC407}"}) {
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

TEST_F(AppServerHostTest, ThePasswordVariableIsGoneFromTheRunningHostsEnvironment) {
  const std::string password = "Env#Secret-7731";
  ::setenv("SOCKETSERVER_DB_PASSWORD", password.c_str(), 1);
  THostProcess host(SS_SOCKHOST_PATH);
  ::unsetenv("SOCKETSERVER_DB_PASSWORD");
  FPort = host.ListeningPort();
  ASSERT_NE(FPort, 0) << host.ErrorOutput();
  {
    client::TConnection connection("127.0.0.1", FPort);
    EXPECT_TRUE(connection.Create(protocol::kAppServerProgId).Call("openqry", {u"SELECT ID FROM T"}).ToBool());
  }
  // What the kernel shows of the environment the host started with: the
  // variable's name may stay, its value may not.
  std::ifstream file("/proc/" + std::to_string(host.Pid()) + "/environ", std::ios::binary);
  const std::string environment((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(environment.empty());
  EXPECT_EQ(environment.find(password), std::string::npos);
  EXPECT_EQ(environment.find("Env#Secret"), std::string::npos);
  host.Signal(SIGTERM);
  EXPECT_EQ(host.WaitExit(), 0) << host.ErrorOutput();
}

TEST_F(AppServerHostTest, StoppingWithObjectsAliveWarnsAndEnds) {
  THostProcess host(SS_SOCKHOST_PATH);
  FPort = host.ListeningPort();
  ASSERT_NE(FPort, 0) << host.ErrorOutput();
  client::TConnection connection("127.0.0.1", FPort);
  client::TObject layer = connection.Create(protocol::kAppServerProgId);
  host.Signal(SIGTERM);
  EXPECT_EQ(host.WaitExit(), 0);
  EXPECT_NE(host.ErrorOutput().find("[COM Server Warning] There are still active COM objects in this application."),
            std::string::npos)
      << host.ErrorOutput();
}

// A site database in a folder named outside ASCII, served by a host whose
// environment asks for no locale at all.
TEST_F(AppServerHostTest, ASiteDatabaseInAFolderNamedOutsideAsciiIsServed) {
  const std::filesystem::path folder = FFolder / "站点 数据";
  std::filesystem::create_directories(folder);
  const std::string database = folder / "rivoredaz.fdb";
  CreateDatabaseFile(database);
  std::ofstream(FFolder / "root/etc/socketserver/database.conf")
      << "user=sysdba\npassword=masterkey\ndatabase=" << database << "\n";
  const char* locale = std::getenv("LC_ALL");
  const std::string saved = locale ? locale : "";
  ::setenv("LC_ALL", "C", 1);
  THostProcess host(SS_SOCKHOST_PATH);
  locale ? ::setenv("LC_ALL", saved.c_str(), 1) : ::unsetenv("LC_ALL");
  FPort = host.ListeningPort();
  ASSERT_NE(FPort, 0) << host.ErrorOutput();
  {
    client::TConnection connection("127.0.0.1", FPort);
    client::TObject layer = connection.Create(protocol::kAppServerProgId);
    EXPECT_TRUE(layer.Call("queryExec", {u"CREATE TABLE U (ID INTEGER)"}).ToBool()) << host.ErrorOutput();
    EXPECT_TRUE(layer.Call("queryExec", {u"INSERT INTO U VALUES (7)"}).ToBool()) << host.ErrorOutput();
  }
  host.Signal(SIGTERM);
  EXPECT_EQ(host.WaitExit(), 0) << host.ErrorOutput();
  auto connection = std::make_unique<TSQLConnection>();
  connection->Params() = TConnectionParams::Site(database, "sysdba", "masterkey");
  TSQLQuery query(*connection);
  query.SetSQL("SELECT ID FROM U");
  query.Open();
  ASSERT_FALSE(query.Eof());
  EXPECT_EQ(query.Value(0).Integer, 7);
}

// ---- Connections that end in every way -----------------------------------------------

std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A raw client: frames written byte by byte, so that a connection can end
// anywhere, also in the middle of a request or with a reply in flight.
class TSoakClient {
 public:
  explicit TSoakClient(std::uint16_t port) {
    FSocket.Connect("127.0.0.1", port);
    timeval limit{20, 0};  // every wait bounded
    ::setsockopt(FSocket.Handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  void Send(const std::vector<std::uint8_t>& bytes) {
    ASSERT_EQ(FSocket.SendBuf(bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
  }
  // The next reply's action word and payload.
  std::int32_t Receive(std::vector<std::uint8_t>& payload) {
    std::uint8_t header[8];
    ReceiveExact(header, 8);
    payload.resize(static_cast<std::size_t>(Long(header + 4)));
    ReceiveExact(payload.data(), payload.size());
    return Long(header);
  }
  std::int32_t Create() {
    std::vector<std::uint8_t> payload;
    Send(Frame(0xDA04, Text(protocol::kAppServerProgIdW)));
    EXPECT_EQ(Receive(payload), 0xDB04);
    return payload.size() == 8 ? Long(payload.data() + 4) : -1;
  }
  // openqry(sql): true when the statement opened.
  static std::vector<std::uint8_t> OpenQuery(std::int32_t id, std::int32_t dispId, std::u16string_view sql) {
    std::vector<std::uint8_t> p = Integer(id) + Integer(dispId) + Integer(1) +
                                  std::vector<std::uint8_t>{11, 0, 0, 0, 0xFF, 0xFF} + Integer(1) + Integer(0) +
                                  Text(sql);
    return Frame(0xDA02, p);
  }
  std::int32_t LookUp(std::int32_t id, std::u16string_view name) {
    std::vector<std::uint8_t> payload;
    Send(Frame(0xDA03, Integer(id) + Text(name)));
    EXPECT_EQ(Receive(payload), 0xDB03);
    return payload.size() == 16 ? Long(payload.data() + 12) : -1;
  }
  void Release(std::int32_t id) { Send(Frame(0xDA05, Integer(id))); }
  void Close() { FSocket.Close(); }
  // Ends with a reset: whatever the server still sends is refused.
  void Reset() {
    linger hard{1, 0};
    ::setsockopt(FSocket.Handle(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(::dup(FSocket.Handle()));  // the socket object closes its own descriptor
    FSocket.Close();
  }

  static std::int32_t Long(const std::uint8_t* b) {
    return static_cast<std::int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24);
  }
  static std::vector<std::uint8_t> Integer(std::int32_t value) {
    std::vector<std::uint8_t> bytes = {3, 0, 0, 0};
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    return bytes;
  }
  static std::vector<std::uint8_t> Text(std::u16string_view text) {
    std::vector<std::uint8_t> bytes = {8, 0, 0, 0};
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(text.size() >> shift));
    for (char16_t c : text) {
      bytes.push_back(static_cast<std::uint8_t>(c));
      bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return bytes;
  }
  static std::vector<std::uint8_t> Frame(std::int32_t word, const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> frame;
    for (std::int32_t value : {word, static_cast<std::int32_t>(payload.size())}) {
      for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
  }

 private:
  void ReceiveExact(std::uint8_t* target, std::size_t count) {
    while (count > 0) {
      const int n = FSocket.ReceiveBuf(target, static_cast<int>(count));
      ASSERT_GT(n, 0) << "the host closed or did not answer";
      target += n;
      count -= static_cast<std::size_t>(n);
    }
  }

  net::TWinSocket FSocket;
};

// A host that ends with its last object (-Embedding) shows the count: one
// client keeps an object for the whole run, so the host can only end once
// every other object has gone too, and it ends by itself once the keeper
// lets go. An object left behind keeps it running.
TEST_F(AppServerHostTest, AfterConnectionsEndingInEveryWayNoObjectIsLeft) {
  constexpr int kConnections = 240;
  THostProcess host(SS_SOCKHOST_PATH, {"-Embedding"});
  FPort = host.ListeningPort();
  ASSERT_NE(FPort, 0) << host.ErrorOutput();
  TSoakClient keeper(FPort);
  const std::int32_t kept = keeper.Create();
  std::vector<std::uint8_t> payload;
  for (int i = 0; i < kConnections; ++i) {
    SCOPED_TRACE(i);
    TSoakClient client(FPort);
    const std::int32_t id = client.Create();
    const std::int32_t openqry = client.LookUp(id, u"openqry");
    switch (i % 8) {
      case 0:  // released, then closed
        client.Send(TSoakClient::OpenQuery(id, openqry, u"SELECT ID FROM T"));
        EXPECT_EQ(client.Receive(payload), 0xDB02);
        client.Release(id);
        client.Close();
        break;
      case 1:  // closed holding the object
        client.Close();
        break;
      case 2:  // a failed query, then closed
        client.Send(TSoakClient::OpenQuery(id, openqry, u"SELECT NOTHING FROM NOWHERE"));
        EXPECT_EQ(client.Receive(payload), 0xDB02);
        client.Close();
        break;
      case 3:  // reset while the request is being carried out
        client.Send(TSoakClient::OpenQuery(id, openqry, u"SELECT ID FROM T"));
        client.Reset();
        break;
      case 4:  // closed while the reply is in flight
        client.Send(TSoakClient::OpenQuery(id, openqry, u"SELECT ID FROM T"));
        client.Close();
        break;
      case 5: {  // half a request, then reset
        const auto request = TSoakClient::OpenQuery(id, openqry, u"SELECT ID FROM T");
        client.Send(std::vector<std::uint8_t>(request.begin(), request.begin() + 20));
        client.Reset();
        break;
      }
      case 6:  // a second object, one released, then reset
        client.Create();
        client.Release(id);
        client.Reset();
        break;
      default:  // a malformed frame: the host ends the connection
        client.Send(TSoakClient::Frame(0x0002, TSoakClient::Integer(1)));
        client.Close();
        break;
    }
    if (HasFailure()) break;
  }
  ASSERT_FALSE(HasFailure()) << "the host said: " << host.ErrorOutput();
  keeper.Release(kept);
  keeper.Close();
  EXPECT_EQ(host.WaitExit(), 0) << "objects left behind: " << host.ErrorOutput();
  EXPECT_EQ(host.ErrorOutput().find("COM Server Warning"), std::string::npos) << host.ErrorOutput();
}

// A client with the application server's object and a select of many rows
// opened, asking for all of them in one packet.
class TAllRowsClient {
 public:
  explicit TAllRowsClient(std::uint16_t port) : FWire(port) {
    FObject = FWire.Create(protocol::kAppServerProgIdW);
    const com::LONG openqry = LookUp(u"openqry");
    FGetRecords = LookUp(u"AS_GetRecords");
    FWire.Call(ss::testing::Frame(0xDA02, {ss::testing::I4(FObject), ss::testing::I4(openqry), ss::testing::I4(1),
                                           ss::testing::Bool(true), ss::testing::I4(1), ss::testing::I4(0),
                                           ss::testing::Text(u"SELECT ID, S FROM BIG")}),
               0xDB02);
  }
  void AskForAll() { FWire.Send(ss::testing::GetRecordsRequest(FObject, FGetRecords, u"opvd", -1)); }
  ss::testing::TWireClient& Wire() { return FWire; }

 private:
  com::LONG LookUp(std::u16string_view name) {
    return FWire.Call(ss::testing::LookupRequest(FObject, name), 0xDB03).at(1).Integer;
  }
  ss::testing::TWireClient FWire;
  com::LONG FObject = 0;
  com::LONG FGetRecords = 0;
};

TEST_F(AppServerHostTest, AClientThatStopsReadingALargeReplyIsClosedAndTheMemoryComesBack) {
  Exec("CREATE TABLE BIG (ID INTEGER NOT NULL PRIMARY KEY, S VARCHAR(100))");
  Exec("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 100000) DO BEGIN "
       "INSERT INTO BIG (ID, S) VALUES (:I, RPAD('row ' || :I, 100, 'x')); I = I + 1; END END");
  PutSetting("ReplyStallSeconds", "1");
  THostProcess host(SS_SOCKHOST_PATH, {});
  FPort = host.ListeningPort();
  ASSERT_NE(FPort, 0) << host.ErrorOutput();

  // A client that reads: the reply's size, and the engine's caches warm.
  std::size_t wireBytes = 0;
  {
    TAllRowsClient reader(FPort);
    reader.AskForAll();
    wireBytes = reader.Wire().ReceiveFrame().size();
  }
  ASSERT_GT(wireBytes, 8u * 1024 * 1024);
  const long rest = host.ResidentKiB();

  TAllRowsClient stalled(FPort);
  stalled.AskForAll();
  // Not read at all: the reply does not fit into what the two sides buffer.
  EXPECT_TRUE(ss::testing::WaitUntil(
      [&] { return host.ErrorOutput().find("took no byte of its reply for 1 s") != std::string::npos; }, 20s, 50ms))
      << host.ErrorOutput();
  // Closed, though the port has no Timeout: what came before the close is a
  // part of the reply.
  EXPECT_LT(stalled.Wire().ReceiveUntilClosed(20s).size(), wireBytes);
  // The reply and the object are gone: the host is back near where it was.
  const long slackKiB = static_cast<long>(wireBytes / 1024 / 4);
  if (!ss::testing::kSanitizedBuild) {
    EXPECT_TRUE(ss::testing::WaitUntil([&] { return host.ResidentKiB() <= rest + slackKiB; }, 20s, 50ms))
        << host.ResidentKiB() << " KiB resident against " << rest << " KiB before";
  }

  // A client that reads is served as before.
  TAllRowsClient reader(FPort);
  reader.AskForAll();
  EXPECT_EQ(reader.Wire().ReceiveFrame().size(), wireBytes);
}

TEST_F(AppServerHostTest, EmbeddingHostEndsWithItsLastObject) {
  THostProcess host(SS_SOCKHOST_PATH, {"-Embedding"});
  FPort = host.ListeningPort();
  ASSERT_NE(FPort, 0) << host.ErrorOutput();
  {
    client::TConnection connection("127.0.0.1", FPort);
    client::TObject layer = connection.Create(protocol::kAppServerProgId);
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
    client::TObject layer = connection.Create(protocol::kAppServerProgId);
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
    client::TObject reader = first.Create(protocol::kAppServerProgId);
    client::TObject writer = second.Create(protocol::kAppServerProgId);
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
  EXPECT_NE(reg::RegOpenKeyEx(reg::HKEY_CLASSES_ROOT, protocol::kAppServerProgId, reg::KEY_READ, &key),
            reg::ERROR_SUCCESS);
}

// --create-database makes the database the objects will open: the file the
// settings file names, not one beside the program that nothing reads.
TEST_F(AppServerHostTest, CreateDatabaseMakesTheFileTheSettingsName) {
  const std::string created = FFolder / "scratch/site.fdb";
  const std::string config = FFolder / "root/etc/socketserver/database.conf";
  std::ofstream(config) << "user=sysdba\ndatabase=" << created << "\n";
  {
    THostProcess host(SS_SOCKHOST_PATH, {"--create-database"});
    FPort = host.ListeningPort();
    ASSERT_NE(FPort, 0) << host.ErrorOutput();
    ASSERT_TRUE(std::filesystem::exists(created));
    {
      client::TConnection connection("127.0.0.1", FPort);
      client::TObject layer = connection.Create(protocol::kAppServerProgId);
      EXPECT_TRUE(layer.Call("queryExec", {u"CREATE TABLE SCRATCH (ID INTEGER)"}).ToBool());
      EXPECT_TRUE(layer.Call("openqry", {u"SELECT ID FROM SCRATCH"}).ToBool());
    }
    host.Signal(SIGTERM);
    EXPECT_EQ(host.WaitExit(), 0) << host.ErrorOutput();
    EXPECT_EQ(host.ErrorOutput().find("[Error]"), std::string::npos) << host.ErrorOutput();
  }
  // A second start finds it and leaves it as it is.
  THostProcess again(SS_SOCKHOST_PATH, {"--create-database"});
  FPort = again.ListeningPort();
  ASSERT_NE(FPort, 0) << again.ErrorOutput();
  {
    client::TConnection connection("127.0.0.1", FPort);
    client::TObject layer = connection.Create(protocol::kAppServerProgId);
    EXPECT_TRUE(layer.Call("openqry", {u"SELECT ID FROM SCRATCH"}).ToBool());
  }
  again.Signal(SIGTERM);
  EXPECT_EQ(again.WaitExit(), 0) << again.ErrorOutput();
}

TEST_F(AppServerHostTest, CreateDatabaseRefusesADatabaseItCannotMake) {
  const std::string config = FFolder / "root/etc/socketserver/database.conf";
  for (const char* database : {"dbhost:/srv/firebird/site.fdb", "relative/site.fdb"}) {
    std::ofstream(config) << "user=sysdba\ndatabase=" << database << "\n";
    THostProcess host(SS_SOCKHOST_PATH, {"--create-database"});
    EXPECT_EQ(host.WaitExit(), 1) << database;
    EXPECT_NE(host.ErrorOutput().find(std::string("[Error] Cannot create the database ") + database),
              std::string::npos)
        << host.ErrorOutput();
  }
}

}  // namespace
}  // namespace ss::appserver
