// How long a statement's transaction lives: a statement whose one row comes
// with its execution commits at once, a cursor at its end, and a lock wait
// ends with the connection's time-out or its Cancel. The engine's monitoring
// tables are the witness of what is still open.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "appserver/db/values/DatabaseError.h"
#include "appserver/db/DatabaseFixture.h"
#include "appserver/db/fb/FbHandles.h"
#include "support/WaitUntil.h"

namespace ss::appserver {
namespace {

using namespace std::chrono_literals;

class ShortTransactionTest : public testing::TDatabaseFixture {
 protected:
  void SetUp() override {
    TDatabaseFixture::SetUp();
    Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER)");
    Exec("INSERT INTO T VALUES (1, 0)");
    Exec("INSERT INTO T VALUES (2, 0)");
    Exec("INSERT INTO T VALUES (3, 0)");
    Exec("CREATE TABLE LOGGED (ID INTEGER)");
    Exec("CREATE PROCEDURE LOGGED_IDS RETURNS (ID INTEGER) AS BEGIN "
         "FOR SELECT ID FROM T ORDER BY ID INTO :ID DO BEGIN INSERT INTO LOGGED VALUES (:ID); SUSPEND; END END");
  }

  // Transactions the engine holds open for the connection's attachment.
  std::int64_t OpenTransactions(TSQLConnection& connection) {
    return Scalar("SELECT COUNT(*) FROM MON$TRANSACTIONS WHERE MON$ATTACHMENT_ID = " +
                  std::to_string(connection.AttachmentId()));
  }

  // Runs an update of row 1 on a connection of its own, in another thread,
  // waiting at most lockTimeout for a lock; returns its failure ("" when it
  // went through).
  std::string UpdateRowOne(const std::string& lockTimeout) {
    std::string failure;
    std::thread writer([&] {
      try {
        auto connection = MakeConnection();
        connection->Params().SetValue("LockTimeout", lockTimeout);
        TSQLQuery update(*connection);
        update.SetSQL("UPDATE T SET V = 7 WHERE ID = 1");
        update.ExecSQL();
      } catch (const std::exception& error) {
        failure = error.what();
        if (failure.empty()) failure = "failed";
      }
    });
    writer.join();
    return failure;
  }

  // Opens a cursor that locks the rows it has read: row 1, and rows remain.
  std::unique_ptr<TSQLQuery> LockRowOne(TSQLConnection& holder) {
    auto locking = std::make_unique<TSQLQuery>(holder);
    locking->SetSQL("SELECT ID FROM T ORDER BY ID WITH LOCK");
    locking->Open();
    return locking;
  }
};

// ---- one row with the execution ----------------------------------------------

struct TOneRowCase {
  const char* Name;
  const char* Statement;
  std::int64_t Row;
};

class OneRowStatementTest : public ShortTransactionTest, public ::testing::WithParamInterface<TOneRowCase> {};

TEST_P(OneRowStatementTest, CommitsAsSoonAsTheRowIsRead) {
  Exec("CREATE PROCEDURE BUMP RETURNS (NEW_V INTEGER) AS BEGIN "
       "UPDATE T SET V = V + 1 WHERE ID = 1 RETURNING V INTO :NEW_V; END");
  auto connection = MakeConnection();
  TSQLQuery query(*connection);
  query.SetSQL(GetParam().Statement);
  query.Open();
  EXPECT_EQ(OpenTransactions(*connection), 0);
  // Another client's update of the same row does not wait for this slot
  // (it would wait the whole time-out, then fail, were the row still locked).
  EXPECT_EQ(UpdateRowOne("10"), "");
  // The row read stays, and the statement's own work was kept.
  ASSERT_TRUE(query.Active());
  ASSERT_FALSE(query.Eof());
  EXPECT_EQ(query.Value(0).Integer, GetParam().Row);
  query.Next();
  EXPECT_TRUE(query.Eof());
  EXPECT_EQ(Scalar("SELECT V FROM T WHERE ID = 1"), 7);
}

INSTANTIATE_TEST_SUITE_P(Statements, OneRowStatementTest,
                         ::testing::Values(TOneRowCase{"Returning", "UPDATE T SET V = V + 1 WHERE ID = 1 RETURNING V", 1},
                                           TOneRowCase{"ExecuteProcedure", "EXECUTE PROCEDURE BUMP", 1}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- cursors -----------------------------------------------------------------

TEST_F(ShortTransactionTest, CursorHoldsItsTransactionOnlyUntilItsEnd) {
  auto connection = MakeConnection();
  TSQLQuery query(*connection);
  query.SetSQL("SELECT ID FROM T ORDER BY ID");
  query.Open();
  query.Next();
  query.Next();
  ASSERT_FALSE(query.Eof());
  EXPECT_EQ(query.Value(0).Integer, 3);
  EXPECT_EQ(OpenTransactions(*connection), 1);  // the engine has not said it is the last row
  query.Next();
  EXPECT_TRUE(query.Eof());
  EXPECT_EQ(OpenTransactions(*connection), 0);
  // The result set is still there, at its end, with its columns.
  EXPECT_TRUE(query.Active());
  EXPECT_EQ(query.Fields().size(), 1u);
  query.Next();
  EXPECT_TRUE(query.Eof());
}

TEST_F(ShortTransactionTest, EmptyResultHoldsNoTransaction) {
  auto connection = MakeConnection();
  TSQLQuery query(*connection);
  query.SetSQL("SELECT ID FROM T WHERE ID < 0");
  query.Open();
  EXPECT_TRUE(query.Active());
  EXPECT_TRUE(query.Eof());
  EXPECT_EQ(OpenTransactions(*connection), 0);
}

// A selectable procedure may write, and a read-only transaction refuses
// that: such a SELECT still does its work (a query that meets the refusal
// runs again read-write), and the refusal below is the one it recognises.
TEST_F(ShortTransactionTest, ASelectMayWriteSoItsTransactionStaysReadWrite) {
  Exec("CREATE TABLE LOG_T (N INTEGER)");
  Exec("CREATE PROCEDURE NEXT_N RETURNS (N INTEGER) AS BEGIN "
       "INSERT INTO LOG_T VALUES (1); N = 1; SUSPEND; END");
  const std::string select = "SELECT N FROM NEXT_N";
  {
    auto connection = MakeConnection();
    TSQLQuery query(*connection);
    query.SetSQL(select);
    query.Open();
    ASSERT_FALSE(query.Eof());
    query.Next();
    EXPECT_TRUE(query.Eof());
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM LOG_T"), 1);

  auto connection = MakeConnection();
  connection->Open();
  fb::TTransaction readOnly;
  readOnly.Start(connection->Attachment(), connection->ActiveSettings(), fb::TTransactionAccess::ReadOnly);
  fb::TStatement statement;
  std::string failure;
  try {
    statement.Prepare(connection->Attachment(), readOnly, select, 3);
    statement.Execute(readOnly);
    statement.Fetch();
  } catch (const EDatabaseError& error) {
    failure = error.what();
  }
  EXPECT_NE(failure.find("read-only transaction"), std::string::npos) << failure;
}

// ---- read-only first ------------------------------------------------------------

// A cursor with rows left holds its transaction: whether the engine has it
// read-only, and what the cursor reads to its end.
struct TAccessCase {
  const char* Name;
  const char* Statement;
  bool ReadOnly;
};

class StatementAccessTest : public ShortTransactionTest, public ::testing::WithParamInterface<TAccessCase> {};

TEST_P(StatementAccessTest, OnlyAPlainSelectRunsReadOnly) {
  auto connection = MakeConnection();
  TSQLQuery query(*connection);
  query.SetSQL(GetParam().Statement);
  query.Open();
  EXPECT_EQ(Scalar("SELECT MON$READ_ONLY FROM MON$TRANSACTIONS WHERE MON$ATTACHMENT_ID = " +
                   std::to_string(connection->AttachmentId())),
            GetParam().ReadOnly ? 1 : 0);
  std::vector<std::int64_t> ids;
  for (; !query.Eof(); query.Next()) ids.push_back(query.Value(0).Integer);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(OpenTransactions(*connection), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Statements, StatementAccessTest,
    ::testing::Values(TAccessCase{"Select", "SELECT ID FROM T ORDER BY ID", true},
                      TAccessCase{"CommentsAndCommonTable",
                                  " /* first */ -- note\n with R AS (SELECT ID FROM T) select ID FROM R ORDER BY ID",
                                  true},
                      TAccessCase{"WithLock", "SELECT ID FROM T ORDER BY ID WITH LOCK", false},
                      TAccessCase{"ForUpdate", "SELECT ID FROM T ORDER BY ID FOR UPDATE", false},
                      TAccessCase{"SelectableProcedureThatWrites", "SELECT ID FROM LOGGED_IDS", false},
                      TAccessCase{"ExecuteBlock",
                                  "EXECUTE BLOCK RETURNS (ID INTEGER) AS BEGIN "
                                  "FOR SELECT ID FROM T ORDER BY ID INTO :ID DO SUSPEND; END",
                                  false}),
    [](const auto& info) { return std::string(info.param.Name); });

// A selectable procedure that writes only when it reaches its third row: the
// cursor has read two rows read-only when the engine refuses the write; the
// statement runs again read-write from the start, the third row follows the
// second, and the write is made once and committed at the end.
TEST_F(ShortTransactionTest, AWriteMidCursorRunsTheStatementAgainReadWrite) {
  Exec("CREATE TABLE LOG_T (N INTEGER)");
  Exec("CREATE PROCEDURE LATE_WRITER RETURNS (N INTEGER) AS BEGIN "
       "N = 1; SUSPEND; N = 2; SUSPEND; INSERT INTO LOG_T VALUES (3); N = 3; SUSPEND; END");
  auto connection = MakeConnection();
  TSQLQuery query(*connection);
  query.SetSQL("SELECT N FROM LATE_WRITER");
  query.Open();
  std::vector<std::int64_t> rows;
  for (; !query.Eof(); query.Next()) rows.push_back(query.Value(0).Integer);
  EXPECT_EQ(rows, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(OpenTransactions(*connection), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM LOG_T"), 1);
}

// A SELECT whose procedure writes and then fails reports its own failure,
// not the read-only refusal, and leaves nothing written.
TEST_F(ShortTransactionTest, ASelectThatWritesThenFailsReportsItsOwnFailure) {
  Exec("CREATE TABLE LOG_T (N INTEGER)");
  Exec("CREATE EXCEPTION NO_MORE 'no more numbers'");
  Exec("CREATE PROCEDURE WRITE_THEN_FAIL RETURNS (N INTEGER) AS BEGIN "
       "INSERT INTO LOG_T VALUES (1); IF (N IS NULL) THEN EXCEPTION NO_MORE; SUSPEND; END");
  auto connection = MakeConnection();
  TSQLQuery query(*connection);
  query.SetSQL("SELECT N FROM WRITE_THEN_FAIL");
  try {
    query.Open();
    ADD_FAILURE() << "the SELECT did not fail";
  } catch (const EDatabaseError& error) {
    EXPECT_NE(std::string(error.what()).find("no more numbers"), std::string::npos) << error.what();
  }
  EXPECT_FALSE(query.Active());
  EXPECT_EQ(OpenTransactions(*connection), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM LOG_T"), 0);
}

// ---- lock waits ----------------------------------------------------------------

// The writer gives up while the holder still holds the row (without a
// time-out it would wait for the holder's end): the engine's lock-conflict
// message.
TEST_F(ShortTransactionTest, LockTimeOutEndsTheWaitWithTheEnginesMessage) {
  auto holder = MakeConnection();
  auto locking = LockRowOne(*holder);
  const std::string failure = UpdateRowOne("1");
  EXPECT_NE(failure.find("deadlock\nupdate conflicts with concurrent update"), std::string::npos) << failure;
  EXPECT_TRUE(locking->Active());
  EXPECT_EQ(OpenTransactions(*holder), 1);
  locking->Close();
  EXPECT_EQ(UpdateRowOne("1"), "");
}

TEST_F(ShortTransactionTest, CancelEndsALockWaitAndTheConnectionGoesOn) {
  auto holder = MakeConnection();
  auto locking = LockRowOne(*holder);
  auto waiting = MakeConnection();  // waits on locks without a time-out
  waiting->Open();
  std::atomic<bool> done{false};
  std::string failure;
  std::thread writer([&] {
    try {
      TSQLQuery update(*waiting);
      update.SetSQL("UPDATE T SET V = 5 WHERE ID = 1");
      update.ExecSQL();
    } catch (const std::exception& error) {
      failure = error.what();
    }
    done = true;
  });
  const bool waited = ss::testing::WaitUntil(
      [&] {
        return Scalar("SELECT COUNT(*) FROM MON$STATEMENTS "
                      "WHERE MON$STATE = 1 AND MON$SQL_TEXT STARTING WITH 'UPDATE T'") == 1;
      },
      30s);
  EXPECT_TRUE(waited);
  // Cancel may come before the statement has begun to wait; it is asked
  // again until the writer ends.
  const bool ended = ss::testing::WaitUntil(
      [&] {
        waiting->Cancel();
        return done.load();
      },
      30s, 50ms);
  if (!ended) locking->Close();  // lets a writer that was not cancelled finish
  writer.join();
  EXPECT_TRUE(ended);
  EXPECT_NE(failure.find("cancelled"), std::string::npos) << failure;
  EXPECT_TRUE(locking->Active());  // the holder's lock was never given up
  EXPECT_TRUE(waiting->Connected());
  EXPECT_EQ(OpenTransactions(*waiting), 0);
  locking->Close();
  TSQLQuery again(*waiting);
  again.SetSQL("UPDATE T SET V = 6 WHERE ID = 1");
  again.ExecSQL();
  EXPECT_EQ(Scalar("SELECT V FROM T WHERE ID = 1"), 6);
}

TEST_F(ShortTransactionTest, CancelWithNothingRunningChangesNothing) {
  auto connection = MakeConnection();
  connection->Cancel();  // closed: nothing to cancel
  connection->Open();
  connection->Cancel();
  TSQLQuery query(*connection);
  query.SetSQL("SELECT COUNT(*) FROM T");
  query.Open();
  EXPECT_EQ(query.Value(0).Integer, 3);
}

}  // namespace
}  // namespace ss::appserver
