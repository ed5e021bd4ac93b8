// The site connection against a real embedded database: every connection
// parameter by its meaning, opening and closing, lost attachments, and the
// password kept out of messages.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "appserver/db/values/DatabaseError.h"
#include "appserver/db/DatabaseFixture.h"
#include "support/WaitUntil.h"

namespace ss::appserver {
namespace {

using namespace std::chrono_literals;

class SQLConnectionTest : public testing::TDatabaseFixture {
 protected:
  // One value from the connection's own session.
  static TSQLValue Ask(TSQLConnection& connection, const std::string& sql) {
    TSQLQuery query(connection);
    query.SetSQL(sql);
    query.Open();
    EXPECT_FALSE(query.Eof()) << sql;
    return query.Value(0);
  }
};

TEST_F(SQLConnectionTest, OpensAndClosesOnDemand) {
  auto connection = MakeConnection();
  EXPECT_FALSE(connection->Connected());
  connection->Open();
  EXPECT_TRUE(connection->Connected());
  connection->Open();  // opening an open connection does nothing
  EXPECT_TRUE(connection->Connected());
  connection->Close();
  EXPECT_FALSE(connection->Connected());
  connection->Close();  // nor does closing a closed one
}

TEST_F(SQLConnectionTest, EachConnectionIsItsOwnAttachment) {
  auto first = MakeConnection();
  auto second = MakeConnection();
  first->Open();
  second->Open();
  EXPECT_NE(first->AttachmentId(), second->AttachmentId());
}

TEST_F(SQLConnectionTest, SessionHasDialectThreeAndNoCharacterSet) {
  auto connection = MakeConnection();
  EXPECT_EQ(Ask(*connection, "SELECT MON$SQL_DIALECT FROM MON$DATABASE").Integer, 3);
  EXPECT_EQ(Ask(*connection,
                "SELECT MON$CHARACTER_SET_ID FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION")
                .Integer,
            0);  // NONE: text travels as bytes
  // Dialect 3 reads double quotes as identifiers and divides integers exactly.
  EXPECT_EQ(Ask(*connection, "SELECT 7 / 2 AS \"Half\" FROM RDB$DATABASE").Integer, 3);
}

TEST_F(SQLConnectionTest, TransactionsAreReadCommittedAndWaitOnLocks) {
  auto connection = MakeConnection();
  TSQLQuery query(*connection);
  query.SetSQL(
      "SELECT MON$ISOLATION_MODE, MON$LOCK_TIMEOUT FROM MON$TRANSACTIONS "
      "WHERE MON$TRANSACTION_ID = CURRENT_TRANSACTION");
  query.Open();
  ASSERT_FALSE(query.Eof());
  EXPECT_EQ(query.Value(0).Integer, 2);   // read committed, record versions
  EXPECT_EQ(query.Value(1).Integer, -1);  // wait without a time limit
}

TEST_F(SQLConnectionTest, RequestsTheSqlRoleRoleName) {
  Exec("CREATE ROLE RoleName");
  Exec("GRANT RoleName TO USER SYSDBA");
  auto connection = MakeConnection();
  const TSQLValue role = Ask(*connection, "SELECT CURRENT_ROLE FROM RDB$DATABASE");
  EXPECT_EQ(role.Bytes.substr(0, 8), "ROLENAME");
}

TEST_F(SQLConnectionTest, RoleThatDoesNotExistIsNoObstacle) {
  auto connection = MakeConnection();
  EXPECT_NO_THROW(connection->Open());
}

TEST_F(SQLConnectionTest, EachStatementIsCommittedWhenItCompletes) {
  Exec("CREATE TABLE T (ID INTEGER)");
  auto writer = MakeConnection();
  auto reader = MakeConnection();
  TSQLQuery insert(*writer);
  insert.SetSQL("INSERT INTO T VALUES (1)");
  insert.ExecSQL();
  // Seen at once by another attachment; the writer stays open.
  EXPECT_EQ(Ask(*reader, "SELECT COUNT(*) FROM T").Integer, 1);
  EXPECT_TRUE(writer->Connected());
}

TEST_F(SQLConnectionTest, OpenResultSetKeepsItsTransactionUntilClosed) {
  auto connection = MakeConnection();
  auto observer = MakeConnection();
  TSQLQuery query(*connection);
  query.SetSQL("SELECT CURRENT_TRANSACTION FROM RDB$DATABASE");
  query.Open();
  const std::int64_t transaction = query.Value(0).Integer;
  const std::string alive =
      "SELECT COUNT(*) FROM MON$TRANSACTIONS WHERE MON$TRANSACTION_ID = " + std::to_string(transaction);
  EXPECT_EQ(Ask(*observer, alive).Integer, 1);
  query.Close();
  observer->Close();  // monitoring snapshots last as long as their transaction
  EXPECT_EQ(Ask(*observer, alive).Integer, 0);
}

// The writer meets a row locked by another attachment's open result set. With
// WaitOnLocks it waits until that transaction ends (and, the engine's
// read-committed rule, then fails because the holder's lock counts as a
// change); without, it fails the same way at once.
class LockWaitTest : public SQLConnectionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LockWaitTest, WriterMeetsALockedRow) {
  const bool waitOnLocks = GetParam();
  Exec("CREATE TABLE T (ID INTEGER, V INTEGER)");
  Exec("INSERT INTO T VALUES (1, 0)");
  auto holder = MakeConnection();
  TSQLQuery locking(*holder);
  locking.SetSQL("SELECT V FROM T WHERE ID = 1 WITH LOCK");
  locking.Open();

  std::atomic<bool> done{false};
  std::string failure;
  std::thread writer([&] {
    try {
      auto connection = MakeConnection();
      connection->Params().SetValue("WaitOnLocks", waitOnLocks ? "True" : "False");
      TSQLQuery update(*connection);
      update.SetSQL("UPDATE T SET V = 2 WHERE ID = 1");
      update.ExecSQL();
    } catch (const std::exception& error) {
      failure = error.what();
    }
    done = true;
  });
  // With WaitOnLocks the UPDATE is seen running in the engine, held by the
  // lock; without, it fails while the lock is still held.
  const auto updateRunning = [&] {
    return Scalar("SELECT COUNT(*) FROM MON$STATEMENTS "
                  "WHERE MON$STATE = 1 AND MON$SQL_TEXT STARTING WITH 'UPDATE T'") == 1;
  };
  const bool waited = waitOnLocks ? ss::testing::WaitUntil(updateRunning, 30s) && !done
                                  : !ss::testing::WaitUntil([&] { return done.load(); }, 30s);
  locking.Close();  // ends the holder's transaction
  writer.join();
  if (waitOnLocks) {
    EXPECT_TRUE(waited) << failure;
    EXPECT_NE(failure.find("update conflicts with concurrent update"), std::string::npos) << failure;
  } else {
    EXPECT_FALSE(waited);
    EXPECT_NE(failure.find("update conflicts with concurrent update"), std::string::npos) << failure;
  }
  EXPECT_EQ(Scalar("SELECT V FROM T WHERE ID = 1"), 0);
}

INSTANTIATE_TEST_SUITE_P(WaitOnLocks, LockWaitTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Waits" : "FailsAtOnce"); });

TEST_F(SQLConnectionTest, ClosingTheConnectionClosesItsQueries) {
  auto connection = MakeConnection();
  TSQLQuery first(*connection);
  TSQLQuery second(*connection);
  first.SetSQL("SELECT 1 FROM RDB$DATABASE");
  second.SetSQL("SELECT 2 FROM RDB$DATABASE");
  first.Open();
  second.Open();
  connection->Close();
  EXPECT_FALSE(first.Active());
  EXPECT_FALSE(second.Active());
  EXPECT_FALSE(connection->Connected());
}

TEST_F(SQLConnectionTest, CancelledAttachmentLeavesTheConnectionClosedUntilReopened) {
  auto victim = MakeConnection();
  victim->Open();
  const std::int64_t id = victim->AttachmentId();
  Exec("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + std::to_string(id));

  TSQLQuery query(*victim);
  query.SetSQL("SELECT 1 FROM RDB$DATABASE");
  try {
    query.Open();
    FAIL() << "the cancelled attachment still answered";
  } catch (const EDatabaseError& error) {
    EXPECT_TRUE(error.LostConnection()) << error.what();
  }
  EXPECT_FALSE(victim->Connected());
  query.Open();  // opening on demand attaches again
  EXPECT_TRUE(victim->Connected());
  EXPECT_NE(victim->AttachmentId(), id);
}

TEST_F(SQLConnectionTest, MissingDatabaseFileFailsWithTheEnginesMessage) {
  auto connection = MakeConnection();
  connection->Params().SetValue("Database", ProgramFolderPath() + "/data/missing.fdb");
  try {
    connection->Open();
    FAIL();
  } catch (const EDatabaseError& error) {
    EXPECT_NE(std::string(error.what()).find("missing.fdb"), std::string::npos) << error.what();
  }
  EXPECT_FALSE(connection->Connected());
}

TEST_F(SQLConnectionTest, PasswordNeverAppearsInFailureMessages) {
  const std::string password = "Pw-8c1f-NeverShown";
  for (const std::string& database : {ProgramFolderPath() + "/nothing-here.fdb", std::string("127.0.0.1/1:/x.fdb")}) {
    auto connection = MakeConnection(password);
    connection->Params().SetValue("Database", database);
    try {
      connection->Open();
      FAIL() << database;
    } catch (const EDatabaseError& error) {
      EXPECT_EQ(std::string(error.what()).find(password), std::string::npos) << error.what();
    }
  }
}

TEST_F(SQLConnectionTest, HostPathGoesToADatabaseServer) {
  // Nothing listens on port 1: the network client answers, not the engine.
  auto connection = MakeConnection();
  connection->Params().SetValue("Database", "127.0.0.1/1:" + DatabasePath());
  try {
    connection->Open();
    FAIL();
  } catch (const EDatabaseError& error) {
    EXPECT_NE(std::string(error.what()).find("127.0.0.1"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace ss::appserver
