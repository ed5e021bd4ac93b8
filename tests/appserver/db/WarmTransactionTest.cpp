// Transactions a connection starts ahead of its statements: a statement
// that takes one behaves as with a transaction of its own (its work
// committed and seen by others, others' committed work seen by it, a failure
// leaving nothing), and none is left behind by a close or an idle spell. The
// engine's monitoring tables are the witness of what is open.
#include <gtest/gtest.h>

#include <string>

#include "appserver/db/DatabaseFixture.h"
#include "appserver/db/values/DatabaseError.h"

namespace ss::appserver {
namespace {

class WarmTransactionTest : public testing::TDatabaseFixture {
 protected:
  void SetUp() override {
    TDatabaseFixture::SetUp();
    Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER)");
    Exec("INSERT INTO T VALUES (1, 0)");
  }

  // Transactions the engine holds open for an attachment.
  std::int64_t OpenTransactions(std::int64_t attachmentId) {
    return Scalar("SELECT COUNT(*) FROM MON$TRANSACTIONS WHERE MON$ATTACHMENT_ID = " + std::to_string(attachmentId));
  }
  std::int64_t OpenTransactions(TSQLConnection& connection) { return OpenTransactions(connection.AttachmentId()); }

  // Runs sql through ExecSQL of a query on connection.
  static void Run(TSQLConnection& connection, const std::string& sql) {
    TSQLQuery query(connection);
    query.SetSQL(sql);
    query.ExecSQL();
  }
  // The first column of the first row of a SELECT opened on connection.
  static std::int64_t Read(TSQLConnection& connection, const std::string& sql) {
    TSQLQuery query(connection);
    query.SetSQL(sql);
    query.Open();
    return query.Eof() ? -1 : query.Value(0).Integer;
  }

  // A connection that ran an insert and a plain select, each kind once, and
  // then started both kinds ahead.
  std::unique_ptr<TSQLConnection> WarmConnection() {
    auto connection = MakeConnection();
    Run(*connection, "INSERT INTO T VALUES (100, 0)");
    Read(*connection, "SELECT COUNT(*) FROM T");
    EXPECT_TRUE(connection->WarmUpWanted());
    connection->WarmUp();
    EXPECT_FALSE(connection->WarmUpWanted());
    EXPECT_EQ(connection->WarmTransactionsHeld(), 2);
    return connection;
  }
};

TEST_F(WarmTransactionTest, NothingIsStartedAheadBeforeAStatementTookATransaction) {
  auto connection = MakeConnection();
  connection->Open();
  EXPECT_FALSE(connection->WarmUpWanted());
  connection->WarmUp();
  EXPECT_EQ(connection->WarmTransactionsHeld(), 0);
  EXPECT_EQ(OpenTransactions(*connection), 0);
}

TEST_F(WarmTransactionTest, OnlyTheKindsTakenAreStartedAhead) {
  auto connection = MakeConnection();
  Read(*connection, "SELECT ID FROM T");
  connection->WarmUp();
  EXPECT_EQ(connection->WarmTransactionsHeld(), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM MON$TRANSACTIONS WHERE MON$READ_ONLY = 0 AND MON$ATTACHMENT_ID = " +
                   std::to_string(connection->AttachmentId())),
            0);
  EXPECT_EQ(OpenTransactions(*connection), 1);
}

TEST_F(WarmTransactionTest, AnInsertInAWarmTransactionIsCommittedAndSeenByOthers) {
  auto connection = WarmConnection();
  Run(*connection, "INSERT INTO T VALUES (2, 5)");
  EXPECT_EQ(connection->WarmTransactionsHeld(), 1);  // the read-only one waits still
  EXPECT_EQ(OpenTransactions(*connection), 1);
  EXPECT_EQ(Scalar("SELECT V FROM T WHERE ID = 2"), 5);  // another attachment
}

TEST_F(WarmTransactionTest, WorkCommittedAfterTheWarmStartIsSeenByTheNextStatement) {
  auto connection = WarmConnection();
  Exec("INSERT INTO T VALUES (3, 9)");  // another attachment, after both started
  EXPECT_EQ(Read(*connection, "SELECT V FROM T WHERE ID = 3"), 9);
  // The read-write one sees it too: its update finds the row.
  Run(*connection, "UPDATE T SET V = V + 1 WHERE ID = 3");
  EXPECT_EQ(Scalar("SELECT V FROM T WHERE ID = 3"), 10);
  EXPECT_EQ(connection->WarmTransactionsHeld(), 0);
  EXPECT_EQ(OpenTransactions(*connection), 0);
}

TEST_F(WarmTransactionTest, AFailingInsertLeavesNothingAndTheNextWorks) {
  auto connection = WarmConnection();
  EXPECT_THROW(Run(*connection, "INSERT INTO T VALUES (1, 7)"), EDatabaseError);  // duplicate key
  EXPECT_EQ(connection->WarmTransactionsHeld(), 1);
  EXPECT_EQ(OpenTransactions(*connection), 1);  // the read-only one only
  EXPECT_EQ(Scalar("SELECT V FROM T WHERE ID = 1"), 0);
  connection->WarmUp();
  EXPECT_EQ(connection->WarmTransactionsHeld(), 2);
  Run(*connection, "INSERT INTO T VALUES (4, 1)");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T WHERE ID = 4"), 1);
}

TEST_F(WarmTransactionTest, CloseLeavesNoTransactionBehind) {
  auto connection = WarmConnection();
  const std::int64_t id = connection->AttachmentId();
  EXPECT_EQ(OpenTransactions(id), 2);
  connection->Close();
  EXPECT_EQ(connection->WarmTransactionsHeld(), 0);
  EXPECT_EQ(OpenTransactions(id), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + std::to_string(id)), 0);
  // Open again, it starts nothing ahead until a statement took a transaction.
  connection->Open();
  EXPECT_FALSE(connection->WarmUpWanted());
}

TEST_F(WarmTransactionTest, AnIdleConnectionGivesThemBackAfterAWholeRound) {
  auto connection = WarmConnection();
  connection->Cool();  // started in this round: kept
  EXPECT_EQ(connection->WarmTransactionsHeld(), 2);
  connection->Cool();  // unused for a whole round: rolled back
  EXPECT_EQ(connection->WarmTransactionsHeld(), 0);
  EXPECT_EQ(OpenTransactions(*connection), 0);
  // A busy connection takes and starts again within each round.
  EXPECT_TRUE(connection->WarmUpWanted());
  connection->WarmUp();
  Run(*connection, "INSERT INTO T VALUES (5, 0)");
  connection->WarmUp();
  connection->Cool();
  EXPECT_EQ(connection->WarmTransactionsHeld(), 2);
}

// An owner that calls WarmUp after each call may leave the commit of a
// SELECT's read-only transaction to it: the rows are all out, the
// transaction wrote nothing.
TEST_F(WarmTransactionTest, AReadOnlyTransactionMayBeEndedAtTheNextWarmUp) {
  auto connection = MakeConnection();
  connection->SetEndsReadOnlyLater(true);
  TSQLQuery query(*connection);
  query.SetSQL("SELECT ID FROM T");
  query.Open();
  query.Next();
  ASSERT_TRUE(query.Eof());
  EXPECT_EQ(OpenTransactions(*connection), 1);
  EXPECT_TRUE(connection->WarmUpWanted());
  connection->WarmUp();
  EXPECT_EQ(connection->WarmTransactionsHeld(), 1);  // the next one, started ahead
  EXPECT_EQ(OpenTransactions(*connection), 1);
  // Read to its end again, then closed: nothing is left behind.
  query.Open();
  query.Next();
  const std::int64_t id = connection->AttachmentId();
  connection->Close();
  EXPECT_EQ(OpenTransactions(id), 0);
}

struct TIsolationCase {
  const char* Name;
  const char* Isolation;
  int Held;
};

class WarmIsolationTest : public WarmTransactionTest, public ::testing::WithParamInterface<TIsolationCase> {};

// A snapshot started early would show its statement older data: only
// read-committed connections start ahead.
TEST_P(WarmIsolationTest, OnlyReadCommittedStartsAhead) {
  auto connection = MakeConnection();
  connection->Params().SetValue("TransIsolation", GetParam().Isolation);
  Run(*connection, "INSERT INTO T VALUES (6, 0)");
  Read(*connection, "SELECT COUNT(*) FROM T");
  connection->WarmUp();
  EXPECT_EQ(connection->WarmTransactionsHeld(), GetParam().Held);
  EXPECT_EQ(OpenTransactions(*connection), GetParam().Held);
  // Either way the statements see what others committed before them.
  Exec("INSERT INTO T VALUES (7, 0)");
  EXPECT_EQ(Read(*connection, "SELECT COUNT(*) FROM T WHERE ID = 7"), 1);
}

INSTANTIATE_TEST_SUITE_P(Isolations, WarmIsolationTest,
                         ::testing::Values(TIsolationCase{"ReadCommited", "ReadCommited", 2},
                                           TIsolationCase{"DirtyRead", "DirtyRead", 2},
                                           TIsolationCase{"RepeatableRead", "RepeatableRead", 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace ss::appserver
