// The application server reached through a socket connection, end to end:
// objects created by ProgID and class id, the slot operations, the watch
// after closeconn and during a restore, a database missing at creation, two
// clients working at once, the registration switches and registered-only
// serving, and Chinese text arriving as code-page bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "appserver/SocketServerFixture.h"
#include "client/ServerError.h"
#include "platform/text/Text.h"
#include "protocol/AppServerName.h"
#include "support/WaitUntil.h"

namespace ss::appserver {
namespace {

using namespace std::chrono_literals;
using client::TConnection;
using client::TObject;

// The same class is reached both by this name and by kClassId in the first test.
constexpr const char* kProgId = protocol::kAppServerProgId;
constexpr const char* kClassId = "{0581AE4D-1A5E-499A-8E1A-1581FCFDC407}";

class SocketServingTest : public testing::TSocketServerFixture {
 protected:
  // Column V starts at 0 so tests can count how many updates ran.
  void SetUp() override {
    TSocketServerFixture::SetUp();
    Exec("CREATE TABLE T (ID INTEGER, V INTEGER, S VARCHAR(20))");
    Exec("INSERT INTO T VALUES (1, 0, 'a')");
  }
  // Calls one of the layer's SQL methods with a single SQL text and reads its result as a boolean.
  static bool Sql(const TObject& layer, const char* operation, const std::u16string& sql) {
    return layer.Call(operation, {sql}).ToBool();
  }
};

// Each of the two objects runs the UPDATE once, so V ends at 2. openqry1 returns false because the
// UPDATE gives no result set, yet it still runs. A bad statement also returns false.
TEST_F(SocketServingTest, ObjectsByProgIdAndByClassIdRunTheSlotOperations) {
  StartServing();
  RunClient([&](TConnection& connection) {
    for (const char* name : {kProgId, kClassId}) {
      TObject layer = connection.Create(name);
      EXPECT_TRUE(Sql(layer, "openqry", u"SELECT ID FROM T")) << name;
      EXPECT_FALSE(Sql(layer, "openqry1", u"UPDATE T SET V = V + 1")) << name;  // no result set, but carried out
      EXPECT_FALSE(Sql(layer, "openqry2", u"SELEKT nonsense")) << name;
      EXPECT_TRUE(Sql(layer, "queryExec", u"SELECT ID FROM T")) << name;
      EXPECT_EQ(layer.Call("closeconn").vt, com::VT_EMPTY) << name;
    }
  });
  EXPECT_EQ(Scalar("SELECT V FROM T"), 2);
}

// The client holds at stage 1 until this thread moves it to stage 2. This keeps its connection and
// object alive while this thread serves the queue and checks the attachments.
TEST_F(SocketServingTest, TheWatchReopensWithinTwoSecondsAfterCloseconn) {
  FSettings.WatchInterval = kConnectionWatchInterval;  // the real 2000 ms
  StartServing();
  std::atomic<int> stage{0};
  TClient client(*this, [&](TConnection& connection) {
    TObject layer = connection.Create(kProgId);
    layer.Call("closeconn");
    stage = 1;
    ASSERT_TRUE(ss::testing::WaitUntil([&] { return stage == 2; }, 60s));
  });
  ASSERT_TRUE(ServeWhile([&] { return stage == 1; }, 30s));
  // Right after closeconn the object has no attachment.
  EXPECT_EQ(ObjectAttachments(), 0);
  // Back at the next tick, without any client action (the bound leaves room
  // for a loaded machine).
  EXPECT_TRUE(ServeWhile([&] { return ObjectAttachments() == 1; }, 5s));
  stage = 2;
  client.Join(30s);
}

// The object stays idle between stages. Setting the restore flag must drop its attachment and
// clearing it must bring the attachment back, and the later query shows the object still works.
TEST_F(SocketServingTest, RestoreInProgressClosesAndReopensAnIdleObjectsConnection) {
  StartServing();
  std::atomic<int> stage{0};
  TClient client(*this, [&](TConnection& connection) {
    TObject layer = connection.Create(kProgId);
    stage = 1;
    ASSERT_TRUE(ss::testing::WaitUntil([&] { return stage == 2; }, 60s));
    EXPECT_TRUE(Sql(layer, "openqry", u"SELECT ID FROM T"));
  });
  ASSERT_TRUE(ServeWhile([&] { return stage == 1; }, 30s));
  EXPECT_EQ(ObjectAttachments(), 1);
  RestoreInProgress = 1;
  EXPECT_TRUE(ServeWhile([&] { return ObjectAttachments() == 0; }, 5s));
  RestoreInProgress = 0;
  EXPECT_TRUE(ServeWhile([&] { return ObjectAttachments() == 1; }, 5s));
  stage = 2;
  client.Join(30s);
}

// The database file is moved away before serving starts, yet creation succeeds and an error report
// mentioning this name comes out. Once the file is back, the object attaches within five seconds.
TEST_F(SocketServingTest, MissingDatabaseAtCreationIsReportedAndConnectedOnceItAppears) {
  const std::string moved = ProgramFolderPath() + "/elsewhere.fdb";
  std::filesystem::rename(DatabasePath(), moved);
  StartServing();
  std::atomic<int> stage{0};
  TClient client(*this, [&](TConnection& connection) {
    TObject layer = connection.Create(kProgId);  // created all the same
    stage = 1;
    ASSERT_TRUE(ss::testing::WaitUntil([&] { return stage == 2; }, 60s));
    EXPECT_TRUE(Sql(layer, "openqry", u"SELECT ID FROM T"));
  });
  ASSERT_TRUE(ServeWhile([&] { return stage == 1; }, 30s));
  ASSERT_GE(FReports->ErrorsSoFar().size(), 1u);
  EXPECT_NE(FReports->ErrorsSoFar()[0].find("rivoredaz.fdb"), std::string::npos) << FReports->ErrorsSoFar()[0];
  std::filesystem::rename(moved, DatabasePath());
  EXPECT_TRUE(ServeWhile([&] { return ObjectAttachments() == 1; }, 5s));
  stage = 2;
  client.Join(30s);
}

// The row with ID 1 is locked WITH LOCK on a separate attachment, so the first client's UPDATE
// must wait inside the engine.
TEST_F(SocketServingTest, TwoClientsObjectsRunSqlAtTheSameTime) {
  StartServing();
  auto holder = MakeConnection();
  TSQLQuery lock(*holder);
  lock.SetSQL("SELECT V FROM T WHERE ID = 1 WITH LOCK");
  lock.Open();

  std::atomic<int> firstStage{0};
  TClient first(*this, [&](TConnection& connection) {
    TObject layer = connection.Create(kProgId);
    firstStage = 1;
    // Waits for the row lock; then the holder's lock counts as a change.
    EXPECT_FALSE(Sql(layer, "queryExec", u"UPDATE T SET V = 2 WHERE ID = 1"));
    firstStage = 2;
  });
  ASSERT_TRUE(ServeWhile([&] { return firstStage == 1; }, 30s));
  // The update is running in the engine meanwhile, held by the lock.
  ASSERT_TRUE(ServeWhile(
      [&] {
        // The UPDATE is waited for until it shows in the monitoring table as a statement in state
        // 1, so the second client below starts only while the first is held.
        return Scalar("SELECT COUNT(*) FROM MON$STATEMENTS "
                      "WHERE MON$STATE = 1 AND MON$SQL_TEXT STARTING WITH 'UPDATE T'") == 1;
      },
      30s));

  RunClient([&](TConnection& connection) {
    TObject layer = connection.Create(kProgId);
    EXPECT_TRUE(Sql(layer, "openqry", u"SELECT COUNT(*) FROM T"));
    EXPECT_TRUE(Sql(layer, "queryExec", u"INSERT INTO T (ID, V) VALUES (2, 0)"));
  });
  // The second client finishes while the first one's statement is still blocked, which shows the
  // two are served at the same time.
  EXPECT_EQ(firstStage, 1) << "the first client's statement did not wait";
  lock.Close();
  first.Join(30s);
  EXPECT_EQ(firstStage, 2);
  // The original row plus the second client's insert.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T"), 2);
}

// After the port is opened with registered-only serving, the class is created; /UNREGSERVER
// removes its registration and does not start serving.
TEST_F(SocketServingTest, AfterUnregserverARegisteredOnlyServerRefusesTheClass) {
  StartServing();
  ASSERT_TRUE(FRows.RegisteredOnly());
  RunClient([&](TConnection& connection) { EXPECT_TRUE(connection.Create(kClassId)); });

  TComServer unregister(Options({"/UNREGSERVER"}));
  EXPECT_FALSE(unregister.Start());
  EXPECT_EQ(ClassesValue("CLSID\\" + std::string(kClassId), "Sockets"), "<missing>");

  // With registered-only serving, neither the ProgID nor the class id can be created once the
  // registration is gone.
  RunClient([&](TConnection& connection) {
    EXPECT_THROW(connection.Create(kProgId), client::EServerError);  // the ProgID is gone
    try {
      connection.Create(kClassId);
      ADD_FAILURE() << "the class was created";
    } catch (const client::EServerError& error) {
      EXPECT_EQ(std::string(error.what()), std::string("Object not available: ") + kClassId);
    }
  });
  // Without the switch the class object still serves.
  FRows.SetRegisteredOnly(false);
  FPort.reset();
  FPort = std::make_unique<dispatch::TSocketDispatcher>(dispatch::TServingContext{&FRows, &FServingErrors, nullptr});
  FPort->Open();
  RunClient([&](TConnection& connection) {
    TObject layer = connection.Create(kClassId);
    EXPECT_TRUE(Sql(layer, "openqry", u"SELECT ID FROM T"));
  });
}

TEST_F(SocketServingTest, ApplicationServerListNamesTheClass) {
  StartServing();
  RunClient([&](TConnection& connection) {
    const std::vector<std::string> servers = connection.AppServerList();
    EXPECT_NE(std::find(servers.begin(), servers.end(), kProgId), servers.end());
  });
}

// With ANSI code page 936 set before serving, UTF-16 text from the client must be stored as code
// page 936 bytes, compared here with the same conversion done locally.
TEST_F(SocketServingTest, ChineseTextLandsAsCodePage936Bytes) {
  text::SetAnsiCodePage(936);
  StartServing();
  RunClient([&](TConnection& connection) {
    TObject layer = connection.Create(kProgId);
    EXPECT_TRUE(Sql(layer, "queryExec", u"INSERT INTO T (ID, S) VALUES (9, '服务器中文')"));
  });
  EXPECT_EQ(TextColumn("SELECT S FROM T WHERE ID = 9"),
            std::vector<std::string>{text::Utf16ToCodePage(u"服务器中文", 936)});
  EXPECT_EQ(TextColumn("SELECT S FROM T WHERE ID = 9")[0].substr(0, 2), "\xB7\xFE");  // 服
}

}  // namespace
}  // namespace ss::appserver
