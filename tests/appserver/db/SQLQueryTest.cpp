// Queries against a real embedded database: result sets and their values,
// statements without rows, failures, blobs, and text as code-page bytes.
#include <gtest/gtest.h>

#include "appserver/db/values/DatabaseError.h"
#include "appserver/db/DatabaseFixture.h"
#include "platform/com/OleAuto.h"
#include "platform/text/Text.h"

namespace ss::appserver {
namespace {

// Each test gets a fresh connection that is made but not yet attached, and one query bound to it,
// so the tests can see when attaching happens.
class SQLQueryTest : public testing::TDatabaseFixture {
 protected:
  void SetUp() override {
    TDatabaseFixture::SetUp();
    FConnection = MakeConnection();
    FQuery = std::make_unique<TSQLQuery>(*FConnection, "oqry");
  }
  // The query is built on a reference to the connection, so it is destroyed first; the other order
  // would leave it referring to a destroyed connection.
  void TearDown() override {
    FQuery.reset();
    FConnection.reset();
  }
  void Open(const std::string& sql) {
    FQuery->SetSQL(sql);
    FQuery->Open();
  }
  // Returns the EDatabaseError text, or an empty string when the statement opens. Exceptions of
  // other types pass through to the test.
  std::string OpenFailure(const std::string& sql) {
    try {
      Open(sql);
    } catch (const EDatabaseError& error) {
      return error.what();
    }
    return "";
  }

  // Owns the connection that FQuery refers to, so it must outlive FQuery.
  std::unique_ptr<TSQLConnection> FConnection;
  std::unique_ptr<TSQLQuery> FQuery;
};

// Open attaches the still-unattached connection before running the statement. Each field reports
// three names: Name is the alias LABEL, FieldName is the column NAME, and RelationName is the
// table T.
TEST_F(SQLQueryTest, OpenOpensTheConnectionAndReadsTheFirstRow) {
  Exec("CREATE TABLE T (ID INTEGER, NAME VARCHAR(10))");
  Exec("INSERT INTO T VALUES (1, 'one')");
  Exec("INSERT INTO T VALUES (2, 'two')");
  EXPECT_FALSE(FConnection->Connected());
  Open("SELECT ID, NAME AS LABEL FROM T ORDER BY ID");
  EXPECT_TRUE(FConnection->Connected());
  ASSERT_TRUE(FQuery->Active());
  ASSERT_EQ(FQuery->Fields().size(), 2u);
  EXPECT_EQ(FQuery->Fields()[1].Name, "LABEL");
  EXPECT_EQ(FQuery->Fields()[1].FieldName, "NAME");
  EXPECT_EQ(FQuery->Fields()[1].RelationName, "T");
  std::vector<std::pair<std::int64_t, std::string>> rows;
  // Eof is checked before each read, and Next moves one row, so the rows come back in the ORDER BY
  // sequence.
  for (; !FQuery->Eof(); FQuery->Next()) rows.emplace_back(FQuery->Value(0).Integer, FQuery->Value(1).Bytes);
  EXPECT_EQ(rows, (std::vector<std::pair<std::int64_t, std::string>>{{1, "one"}, {2, "two"}}));
}

// A result with no rows is still open, with Eof already true.
TEST_F(SQLQueryTest, EmptyResultIsOpenAtItsEnd) {
  Open("SELECT 1 FROM RDB$DATABASE WHERE 1 = 0");
  EXPECT_TRUE(FQuery->Active());
  EXPECT_TRUE(FQuery->Eof());
}

// Open carries out a statement that returns no cursor and commits it, and only then refuses it.
// The query is left inactive.
TEST_F(SQLQueryTest, StatementWithoutRowsIsCarriedOutThenRefused) {
  Exec("CREATE TABLE T (ID INTEGER, V INTEGER)");
  Exec("INSERT INTO T VALUES (1, 0)");
  EXPECT_EQ(OpenFailure("UPDATE T SET V = 5"), "Cursor not returned from Query");
  EXPECT_FALSE(FQuery->Active());
  EXPECT_EQ(Scalar("SELECT V FROM T"), 5);  // committed all the same
}

// A first successful Open leaves the query active, so the check shows that the failing Open closes
// it.
TEST_F(SQLQueryTest, SyntaxErrorLeavesTheQueryClosed) {
  Open("SELECT 1 FROM RDB$DATABASE");
  const std::string message = OpenFailure("SELEC nonsense");
  EXPECT_NE(message.find("Token unknown"), std::string::npos) << message;
  EXPECT_FALSE(FQuery->Active());
  EXPECT_TRUE(FConnection->Connected());  // a statement's failure leaves the attachment alone
}

// Row 2 is inserted before the duplicate 1 fails, so a count of 1 shows that the whole statement's
// work was undone, not just the failing row.
TEST_F(SQLQueryTest, FailedStatementsWorkIsRolledBack) {
  Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY)");
  Exec("INSERT INTO T VALUES (1)");
  FQuery->SetSQL("INSERT INTO T SELECT 2 FROM RDB$DATABASE UNION ALL SELECT 1 FROM RDB$DATABASE");
  EXPECT_THROW(FQuery->ExecSQL(), EDatabaseError);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T"), 1);
}

TEST_F(SQLQueryTest, ExecSqlCarriesOutEveryKindOfChangeAndCommitsIt) {
  Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, V INTEGER)");
  Exec("INSERT INTO T VALUES (1, 10)");
  Exec("CREATE PROCEDURE P (A INTEGER) RETURNS (B INTEGER) AS BEGIN B = A + 1; SUSPEND; END");
  const struct {
    const char* Sql;
    const char* Check;  // counts the rows that show the change
    // Defaults to 1, so only the DELETE case gives its own expected count of 0.
    std::int64_t Expected = 1;
  } cases[] = {
      {"INSERT INTO T VALUES (2, 20)", "SELECT COUNT(*) FROM T WHERE ID = 2"},
      {"  /* note */ -- line\n insert into T values (3, 30)", "SELECT COUNT(*) FROM T WHERE ID = 3"},
      {"INSERT INTO T VALUES (4, 40) RETURNING V", "SELECT COUNT(*) FROM T WHERE ID = 4"},
      {"UPDATE T SET V = 11 WHERE ID = 1", "SELECT COUNT(*) FROM T WHERE V = 11"},
      {"UPDATE OR INSERT INTO T (ID, V) VALUES (5, 50) MATCHING (ID)", "SELECT COUNT(*) FROM T WHERE ID = 5"},
      {"UPDATE T SET V = V + 1 WHERE ID = 5 RETURNING V", "SELECT COUNT(*) FROM T WHERE V = 51"},
      {"MERGE INTO T USING RDB$DATABASE ON T.ID = 6 WHEN NOT MATCHED THEN INSERT VALUES (6, 60)",
       "SELECT COUNT(*) FROM T WHERE ID = 6"},
      {"DELETE FROM T WHERE ID = 2", "SELECT COUNT(*) FROM T WHERE ID = 2", 0},
      {"EXECUTE PROCEDURE P 1", "SELECT COUNT(*) FROM T WHERE ID = 1"},
      {"SELECT B FROM P(1)", "SELECT COUNT(*) FROM T WHERE ID = 1"},
  };
  // Each case runs through the same query, so the loop also shows that a query can be reused after
  // ExecSQL. The procedure cases change nothing, and their check only confirms that row 1 is still
  // present.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sql);
    FQuery->SetSQL(c.Sql);
    EXPECT_NO_THROW(FQuery->ExecSQL());
    EXPECT_FALSE(FQuery->Active());
    EXPECT_EQ(Scalar(c.Check), c.Expected);  // seen from another attachment: committed
  }
  // A change that fails is reported with the engine's text and leaves nothing behind.
  FQuery->SetSQL("UPDATE T SET ID = 3 WHERE ID = 1");
  // The earlier insert case created ID 3, so moving ID 1 to 3 breaks the primary key. The engine's
  // message names that constraint.
  try {
    FQuery->ExecSQL();
    ADD_FAILURE() << "a duplicate key was accepted";
  } catch (const EDatabaseError& error) {
    EXPECT_NE(std::string(error.what()).find("PRIMARY"), std::string::npos) << error.what();
  }
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T WHERE ID = 1"), 1);
  EXPECT_TRUE(FConnection->Connected());
  // After the failure the same query and attachment go on to run another change.
  FQuery->SetSQL("INSERT INTO T VALUES (7, 70)");  // the query serves on
  FQuery->ExecSQL();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T WHERE ID = 7"), 1);
}

// ExecSQL runs a SELECT without leaving a result set open.
TEST_F(SQLQueryTest, ExecSqlRunsASelectToo) {
  FQuery->SetSQL("SELECT * FROM RDB$RELATIONS");
  EXPECT_NO_THROW(FQuery->ExecSQL());
  EXPECT_FALSE(FQuery->Active());
}

// Open reads the RETURNING row as a one-row result set, here 10 + 1 = 11. The value seen after
// Close shows that the update was committed.
TEST_F(SQLQueryTest, StatementReturningOneRowReadsAsAResultSet) {
  Exec("CREATE TABLE T (ID INTEGER, V INTEGER)");
  Exec("INSERT INTO T VALUES (1, 10)");
  Open("UPDATE T SET V = V + 1 WHERE ID = 1 RETURNING V");
  ASSERT_FALSE(FQuery->Eof());
  EXPECT_EQ(FQuery->Value(0).Integer, 11);
  FQuery->Next();
  EXPECT_TRUE(FQuery->Eof());
  FQuery->Close();
  EXPECT_EQ(Scalar("SELECT V FROM T"), 11);
}

// The explicit length of 42 keeps the text after the embedded zero: 26 bytes of SELECT, the zero,
// 14 more bytes and the literal's closing zero.
TEST_F(SQLQueryTest, ZeroCharacterInTheTextIsRefused) {
  EXPECT_NE(OpenFailure(std::string("SELECT 1 FROM RDB$DATABASE\0; DROP TABLE X", 42)).find("zero character"),
            std::string::npos);
}

// Each column maps to an automation type by its SQL type. SMALLINT gives VT_I2, the literal 70000
// gives VT_I4, BIGINT gives VT_I8, NUMERIC(9,3) gives VT_DECIMAL and DATE gives VT_DATE. Dates are
// day counts from 1899-12-30, so 06:00 on that day is 6/24 = 0.25. CHAR(4) pads 'ab' with two
// spaces.
TEST_F(SQLQueryTest, ValuesAsAutomationValues) {
  Open(
      "SELECT CAST(7 AS SMALLINT), 70000, CAST(9000000000 AS BIGINT), CAST(12.345 AS NUMERIC(9,3)), "
      "CAST(0.5 AS DOUBLE PRECISION), DATE '2024-03-01', TIMESTAMP '1899-12-30 06:00:00', TRUE, "
      "CAST(NULL AS INTEGER), CAST('ab' AS CHAR(4)) FROM RDB$DATABASE");
  // AsVariant is given the field description, because the choice of variant type depends on the
  // column's declared type.
  const auto value = [&](std::size_t i) { return FQuery->Value(i).AsVariant(FQuery->Fields()[i]); };
  EXPECT_EQ(value(0).Type(), com::VT_I2);
  EXPECT_EQ(value(0).ToInt(), 7);
  EXPECT_EQ(value(1).Type(), com::VT_I4);
  EXPECT_EQ(value(2).Type(), com::VT_I8);
  EXPECT_EQ(value(2).llVal, 9000000000LL);
  EXPECT_EQ(value(3).Type(), com::VT_DECIMAL);
  EXPECT_DOUBLE_EQ(value(3).ToDouble(), 12.345);
  EXPECT_DOUBLE_EQ(value(4).ToDouble(), 0.5);
  EXPECT_EQ(value(5).Type(), com::VT_DATE);
  EXPECT_DOUBLE_EQ(value(5).date, 45352.0);
  EXPECT_DOUBLE_EQ(value(6).date, 0.25);
  EXPECT_TRUE(value(7).ToBool());
  EXPECT_TRUE(value(8).IsNull());
  EXPECT_EQ(value(9).ToU16String(), u"ab  ");
}

// In automation dates before day 0, the time of day moves away from zero. Day -1 at 06:00 is
// therefore -1 - 0.25 = -1.25, not -0.75.
TEST_F(SQLQueryTest, DateBeforeTheOleEpochKeepsItsTimeOfDay) {
  Open("SELECT TIMESTAMP '1899-12-29 06:00:00' FROM RDB$DATABASE");
  EXPECT_DOUBLE_EQ(FQuery->Value(0).AsVariant(FQuery->Fields()[0]).date, -1.25);
}

// A text blob of 50 pieces of 10000 bytes, each ending in its number.
constexpr const char* kBigBlob =
    "INSERT INTO T WITH RECURSIVE N (I) AS (SELECT 0 FROM RDB$DATABASE UNION ALL "
    "SELECT I + 1 FROM N WHERE I < 49) SELECT LIST(LPAD(I, 10000, '.'), '') FROM N";

// The blob is 50 × 10000 = 500000 bytes. Bytes 9990 to 10009 are the last 10 bytes of piece 0
// (nine dots and its 0) followed by the first 10 dots of piece 1.
TEST_F(SQLQueryTest, BlobsAreFetchedWhole) {
  Exec("CREATE TABLE T (B BLOB SUB_TYPE TEXT)");
  Exec(kBigBlob);
  Open("SELECT B FROM T");
  const std::string& bytes = FQuery->Value(0).Bytes;
  ASSERT_EQ(bytes.size(), 500000u);
  EXPECT_EQ(bytes.substr(9990, 20), ".........0..........");
}

// The query's limit is counted in kilobytes: 2 gives 2048 bytes. Setting -1 removes it. The
// connection's BlobSize of 1 then limits the blob to 1024 bytes. The connection is closed first so
// that the next Open attaches again with that parameter.
TEST_F(SQLQueryTest, BlobSizeLimitsCutBlobs) {
  Exec("CREATE TABLE T (B BLOB SUB_TYPE TEXT)");
  Exec(kBigBlob);
  FQuery->SetMaxBlobSize(2);
  Open("SELECT B FROM T");
  EXPECT_EQ(FQuery->Value(0).Bytes.size(), 2048u);
  FQuery->SetMaxBlobSize(-1);
  FConnection->Close();
  FConnection->Params().SetValue("BlobSize", "1");
  Open("SELECT B FROM T");
  EXPECT_EQ(FQuery->Value(0).Bytes.size(), 1024u);
}

// The key goes in as code page 936 bytes, and the second run of the same insert breaks the primary
// key. The expected text is this file's UTF-8 literal.
TEST_F(SQLQueryTest, EngineMessagesArriveInUtf8) {
  Exec("CREATE TABLE T (S VARCHAR(20) NOT NULL PRIMARY KEY)");
  const std::string insert = text::Utf16ToCodePage(u"INSERT INTO T VALUES ('库存')", 936);
  Exec(insert);
  FQuery->SetSQL(insert);
  try {
    FQuery->ExecSQL();
    FAIL() << "the duplicate key was taken";
  } catch (const EDatabaseError& error) {
    // The engine names the key's value as the database holds it: bytes of
    // the ANSI code page.
    EXPECT_NE(std::string(error.what()).find("'库存'"), std::string::npos) << error.what();
  }
}

// In code page 936, 中文 is the four bytes shown. They are stored unchanged, so OCTET_LENGTH is 4.
TEST_F(SQLQueryTest, TextTravelsAsCodePageBytes) {
  Exec("CREATE TABLE T (S VARCHAR(20))");
  FQuery->SetSQL(text::Utf16ToCodePage(u"INSERT INTO T VALUES ('中文')", 936));
  FQuery->ExecSQL();
  EXPECT_EQ(TextColumn("SELECT S FROM T"), std::vector<std::string>{"\xD6\xD0\xCE\xC4"});
  EXPECT_EQ(Scalar("SELECT OCTET_LENGTH(S) FROM T"), 4);
}

// Connections with different character sets side by side: each reads its
// names, its NONE text and the engine's messages in its own, whichever
// attached last.
TEST_F(SQLQueryTest, EachConnectionReadsTextInItsOwnCharacterSet) {
  // The key is stored as code page 936 bytes by an attachment that has no character set.
  Exec("CREATE TABLE T (S VARCHAR(20) NOT NULL PRIMARY KEY)");
  Exec(text::Utf16ToCodePage(u"INSERT INTO T VALUES ('库存')", 936));
  Open("SELECT S FROM T");  // attached without a character set

  // This second connection attaches with UTF8 after FQuery's connection is already open, so both
  // are attached at the same time.
  auto utf8 = MakeConnection();
  utf8->Params().SetValue("ServerCharSet", "UTF8");
  TSQLQuery utf8Query(*utf8);
  utf8Query.SetSQL("INSERT INTO T VALUES ('中文')");  // this source's literals are UTF-8
  utf8Query.ExecSQL();
  utf8Query.SetSQL("SELECT S AS \"名称\" FROM T WHERE S = '中文'");
  utf8Query.Open();

  ASSERT_FALSE(FQuery->Eof());
  // Each value is read through its own connection, while the other connection stays attached.
  EXPECT_EQ(FQuery->Value(0).AsVariant(FQuery->Fields()[0]).ToUtf8(), "库存");
  ASSERT_FALSE(utf8Query.Eof());
  EXPECT_EQ(utf8Query.Value(0).AsVariant(utf8Query.Fields()[0]).ToUtf8(), "中文");
  EXPECT_EQ(utf8Query.Fields()[0].Name, "名称");

  // Returns the failure text, or "<taken>" when the insert is accepted, so the check that follows
  // fails.
  const auto duplicateMessage = [](TSQLQuery& query, const std::string& sql) -> std::string {
    query.SetSQL(sql);
    try {
      query.ExecSQL();
    } catch (const EDatabaseError& error) {
      return error.what();
    }
    return "<taken>";
  };
  // Each duplicate is sent in its own connection's encoding. Each message is checked for the key
  // as this file's UTF-8 literal.
  EXPECT_NE(duplicateMessage(*FQuery, text::Utf16ToCodePage(u"INSERT INTO T VALUES ('库存')", 936)).find("'库存'"),
            std::string::npos);
  EXPECT_NE(duplicateMessage(utf8Query, "INSERT INTO T VALUES ('中文')").find("'中文'"), std::string::npos);
}

}  // namespace
}  // namespace ss::appserver
