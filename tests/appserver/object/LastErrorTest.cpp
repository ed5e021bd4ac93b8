// lastError, the extension that tells a client why a slot's statement
// failed: after each kind of failure, after a success, per slot, by either
// of the slot's names, and refusing a name that is no slot.
#include <gtest/gtest.h>

#include <filesystem>

#include "appserver/object/OperationLayerFixture.h"
#include "platform/text/Text.h"

namespace ss::appserver {
namespace {

using namespace com;
using testing::TCallResult;

class LastErrorTest : public testing::TOperationLayerFixture {
 protected:
  void SetUp() override {
    TOperationLayerFixture::SetUp();
    // Each test starts from a table T holding rows (1,'a') and (2,'b'), created before the object
    // is made, so the statements below meet known data.
    Exec("CREATE TABLE T (ID INTEGER, S VARCHAR(20))");
    Exec("INSERT INTO T VALUES (1, 'a')");
    Exec("INSERT INTO T VALUES (2, 'b')");
  }
  // Calls lastError with the slot's name as its only argument and expects success with text back.
  // Anything that is not text becomes "<not text>", so a wrong type shows in the comparing
  // assertion instead of reading a string from a variant that holds none.
  static std::string LastError(IDispatch* object, const std::u16string& slot) {
    std::vector<TVariant> args;
    args.emplace_back(std::u16string_view(slot));
    const TCallResult call = testing::Invoke(object, u"lastError", std::move(args));
    EXPECT_EQ(call.Hr, S_OK) << call.Description();
    EXPECT_EQ(call.Value.vt, VT_BSTR);
    return call.Value.vt == VT_BSTR ? call.Value.ToUtf8() : "<not text>";
  }
  // Uses the fixture's object, so Make must have run first.
  std::string LastError(const std::u16string& slot) { return LastError(Dispatch(), slot); }
};

TEST_F(LastErrorTest, HasTheDispatchIdAfterTheOperations) {
  Make();
  // 311 is one past closeconn's 310, and the second lookup shows the name is matched without
  // regard to case.
  EXPECT_EQ(testing::DispIdOf(Dispatch(), u"lastError"), 311);
  EXPECT_EQ(testing::DispIdOf(Dispatch(), u"LASTERROR"), 311);
}

TEST_F(LastErrorTest, AnswersTheDatabaseMessageOfEachKindOfFailedStatement) {
  Make();
  struct TCase {
    const char16_t* Operation;
    const char16_t* Sql;
    std::vector<std::string> Parts;  // pieces of the message, in order
  };
  // One case for each kind of failure: bad syntax, a reserved word used as a column name, an
  // unknown table, an unknown column, and a statement without a cursor handed to openqry.
  const std::vector<TCase> cases{
      {u"openqry", u"SELEC ID FROM T", {"Dynamic SQL Error", "Token unknown", "SELEC"}},
      {u"queryExec", u"CREATE TABLE R (ID INTEGER, VALUE INTEGER)", {"Token unknown", "VALUE"}},  // reserved word
      {u"queryExec", u"UPDATE NOWHERE SET X = 1", {"Table unknown", "NOWHERE"}},
      {u"openqry3", u"SELECT NOPE FROM T", {"Column unknown", "NOPE"}},
      {u"openqry", u"UPDATE T SET S = 'c' WHERE ID = 1", {"Cursor not returned from Query"}},
  };
  for (const TCase& c : cases) {
    const std::string what = text::Utf16ToUtf8(c.Sql);
    EXPECT_EQ(Sql(c.Operation, c.Sql).AsBoolText(), "false") << what;
    const std::string message = LastError(c.Operation);
    // at carries from one find to the next, so the parts must appear in the listed order. Once a
    // part is missing, at is npos and every later find from npos fails too, so the remaining parts
    // are reported as well.
    std::size_t at = 0;
    for (const std::string& part : c.Parts) {
      at = message.find(part, at);
      EXPECT_NE(at, std::string::npos) << what << ": '" << part << "' not in: " << message;
    }
  }
}

TEST_F(LastErrorTest, IsEmptyAfterASuccessAndBeforeAnyStatement) {
  Make();
  EXPECT_EQ(LastError(u"openqry2"), "");
  EXPECT_EQ(Sql(u"openqry2", u"SELECT * FROM NOWHERE").AsBoolText(), "false");
  EXPECT_NE(LastError(u"openqry2"), "");
  EXPECT_EQ(Sql(u"openqry2", u"SELECT * FROM T").AsBoolText(), "true");
  EXPECT_EQ(LastError(u"openqry2"), "");
  // A DELETE that matches no row (there is no ID 3) still succeeds, and it clears the message the
  // failing DELETE left.
  EXPECT_EQ(Sql(u"queryExec", u"DELETE FROM NOWHERE").AsBoolText(), "false");
  EXPECT_EQ(Sql(u"queryExec", u"DELETE FROM T WHERE ID = 3").AsBoolText(), "true");
  EXPECT_EQ(LastError(u"queryExec"), "");
}

TEST_F(LastErrorTest, KeepsOneMessagePerSlotNamedByOperationOrProvider) {
  Make();
  EXPECT_EQ(Sql(u"openqry1", u"SELECT * FROM ONE_MISSING").AsBoolText(), "false");
  EXPECT_EQ(Sql(u"queryExec", u"DELETE FROM TWO_MISSING").AsBoolText(), "false");
  // openqry's success clears only its own slot, opvd, so the two failures on other slots stay
  // readable below.
  EXPECT_EQ(Sql(u"openqry", u"SELECT * FROM T").AsBoolText(), "true");
  EXPECT_NE(LastError(u"openqry1").find("ONE_MISSING"), std::string::npos);
  EXPECT_NE(LastError(u"OPVD1").find("ONE_MISSING"), std::string::npos);
  // queryExec's slot answers to the provider name opvd01 as well as to QueryExec, and both give
  // the same message.
  EXPECT_NE(LastError(u"opvd01").find("TWO_MISSING"), std::string::npos);
  EXPECT_EQ(LastError(u"QueryExec"), LastError(u"opvd01"));
  EXPECT_EQ(LastError(u"opvd"), "");
  // openqry6 ran no statement in this test, so its slot has no message.
  EXPECT_EQ(LastError(u"openqry6"), "");
}

TEST_F(LastErrorTest, AnswersALockConflict) {
  Make();
  // The block's own autonomous transaction meets the row the block has
  // changed and not yet committed: the engine refuses it at once.
  EXPECT_EQ(Sql(u"queryExec", u"EXECUTE BLOCK AS BEGIN "
                              u"UPDATE T SET S = 'x' WHERE ID = 1; "
                              u"IN AUTONOMOUS TRANSACTION DO UPDATE T SET S = 'y' WHERE ID = 1; END")
                .AsBoolText(),
            "false");
  const std::string message = LastError(u"queryExec");
  EXPECT_NE(message.find("update conflicts with concurrent update"), std::string::npos) << message;
  // The block fails as a whole, so its first UPDATE is undone as well and row 1 still holds 'a'.
  EXPECT_EQ(TextColumn("SELECT S FROM T WHERE ID = 1"), std::vector<std::string>{"a"});  // nothing kept
}

TEST_F(LastErrorTest, AnswersWhyTheMissingDatabaseCouldNotBeOpened) {
  // The database is moved away before Make, so the object cannot attach, and the message must name
  // the database file the settings point at.
  std::filesystem::rename(DatabasePath(), ProgramFolderPath() + "/elsewhere.fdb");
  Make();
  EXPECT_EQ(Sql(u"openqry", u"SELECT 1 FROM RDB$DATABASE").AsBoolText(), "false");
  const std::string message = LastError(u"openqry");
  EXPECT_NE(message.find("rivoredaz.fdb"), std::string::npos) << message;
}

// A path in a folder named outside ASCII reaches the client as it is
// called, with or without a connection character set; a database in such a
// folder serves like any other.
TEST_F(LastErrorTest, NamesAFolderOutsideAsciiAsItIsCalled) {
  const std::string folder = ProgramFolderPath() + "/中文";
  std::filesystem::create_directories(folder);
  CreateDatabaseFile(folder + "/库存.fdb");
  // No connection character set, then UTF8, then GBK. For each, one missing file that must fail
  // with its full path in the message, and one existing file that must serve.
  for (const char* charSet : {"", "UTF8", "GBK"}) {
    SCOPED_TRACE(std::string("charset=") + charSet);
    for (const char* file : {"/缺少.fdb", "/库存.fdb"}) {
      // Replaced before each Make so the object reads this iteration's path and character set; the
      // lambda captures by reference and so reads the loop's current values whenever it runs.
      FSettings.ReadCredentials = [&] {
        TDatabaseCredentials credentials;
        credentials.Password = testing::kTestPassword;
        credentials.Database = folder + file;
        credentials.CharSet = charSet;
        return credentials;
      };
      Make();
      const bool missing = std::string(file) == "/缺少.fdb";
      EXPECT_EQ(Sql(u"openqry", u"SELECT 1 FROM RDB$DATABASE").AsBoolText(), missing ? "false" : "true");
      if (missing) {
        const std::string message = LastError(u"openqry");
        EXPECT_NE(message.find(folder + "/缺少.fdb"), std::string::npos) << message;
      }
      // Drops the object, and with it its attachment, before the next iteration makes another.
      FObject.Reset();
    }
  }
}

TEST_F(LastErrorTest, RefusesANameThatIsNoSlot) {
  Make();
  // opvd7 names no provider, closeconn is an operation without a slot, and the empty name matches
  // nothing. Each must come back as DISP_E_EXCEPTION carrying E_UNEXPECTED and a description that
  // names it.
  for (const char16_t* name : {u"opvd7", u"closeconn", u""}) {
    std::vector<TVariant> args;
    args.emplace_back(std::u16string_view(name));
    const TCallResult call = testing::Invoke(Dispatch(), u"lastError", std::move(args));
    EXPECT_EQ(call.Hr, DISP_E_EXCEPTION);
    EXPECT_EQ(call.Excep.scode, E_UNEXPECTED);
    EXPECT_EQ(call.Description(), "Unknown query slot: " + text::Utf16ToUtf8(name));
  }
}

}  // namespace
}  // namespace ss::appserver
