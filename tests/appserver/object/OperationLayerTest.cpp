// ToperationLayer on the test's thread against a fresh embedded database:
// the slot operations, closeconn, the watch with RestoreInProgress, failures
// at creation, text in the ANSI code page, names and errors through IDispatch.
#include <gtest/gtest.h>

#include <filesystem>

#include "appserver/object/OperationLayerFixture.h"
#include "platform/comrt/ErrorInfo.h"
#include "platform/text/Text.h"
#include "protocol/AppServerName.h"

namespace ss::appserver {
namespace {

using namespace com;
using testing::TCallResult;

class OperationLayerTest : public testing::TOperationLayerFixture {
 protected:
  void SetUp() override {
    TOperationLayerFixture::SetUp();
    // One row (1, 0, 'a') is enough for the reads and updates below; tests that need more rows
    // insert them.
    Exec("CREATE TABLE T (ID INTEGER, V INTEGER, S VARCHAR(20))");
    Exec("INSERT INTO T VALUES (1, 0, 'a')");
  }
  // Attachments of anyone but the asking connection.
  std::int64_t OtherAttachments() {
    // Counts user attachments other than the fixture's own querying connection, which leaves the
    // object's connection.
    return Scalar(
        "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
  }
};

TEST_F(OperationLayerTest, TypeInformationNamesEveryOperation) {
  Make();
  // The nine slot operations hold ids 302 to 310, lookups ignore case, the AS_ methods keep their
  // shared ids, and openqry7 is unknown. That gives sixteen known names.
  const std::vector<std::pair<std::u16string, DISPID>> names{
      {u"queryExec", 302}, {u"openqry", 303},  {u"openqry1", 304}, {u"openqry2", 305},
      {u"openqry3", 306},  {u"openqry4", 307}, {u"openqry5", 308}, {u"openqry6", 309},
      {u"closeconn", 310}, {u"OPENQRY", 303},  {u"QueryExec", 302},
      {u"AS_ApplyUpdates", DISPID_AS_ApplyUpdates}, {u"AS_GetRecords", DISPID_AS_GetRecords},
      {u"AS_DataRequest", DISPID_AS_DataRequest},   {u"AS_GetProviderNames", DISPID_AS_GetProviderNames},
      {u"as_getparams", DISPID_AS_GetParams},       {u"AS_RowRequest", DISPID_AS_RowRequest},
      {u"AS_Execute", DISPID_AS_Execute},           {u"openqry7", DISPID_UNKNOWN},
  };
  for (const auto& [name, id] : names) EXPECT_EQ(testing::DispIdOf(Dispatch(), name), id) << text::Utf16ToUtf8(name);
  EXPECT_EQ(IoperationLayerTypeInfo().Members().size(), 17u);
}

TEST_F(OperationLayerTest, AnswersItsInterfaces) {
  Make();
  for (const IID& iid : {IID_IUnknown, IID_IDispatch, IID_IAppServer, IID_IoperationLayer, IID_ISupportErrorInfo}) {
    void* raw = nullptr;
    // The ASSERT keeps a null raw from being released; each Release balances the reference that
    // QueryInterface added.
    ASSERT_EQ(FObject->QueryInterface(iid, &raw), S_OK) << GuidToString(iid);
    static_cast<IUnknown*>(raw)->Release();
  }
  EXPECT_EQ(FObject->InterfaceSupportsErrorInfo(IID_IoperationLayer), S_OK);
}

TEST_F(OperationLayerTest, CreationConnectsAndIsCounted) {
  Make();
  EXPECT_TRUE(Connected());
  // Creation attaches exactly once and counts the object. Reset below must undo both.
  EXPECT_EQ(OtherAttachments(), 1);
  EXPECT_EQ(FCounter->Count(), 1);
  EXPECT_EQ(FReports->ErrorsSoFar().size(), 0u);
  FObject.Reset();
  EXPECT_EQ(FCounter->Count(), 0);
  EXPECT_EQ(OtherAttachments(), 0);  // the connection goes with the object
}

TEST_F(OperationLayerTest, OpenqrySelectAnswersTrueAndLeavesTheSlotOpen) {
  Make();
  const TCallResult call = Sql(u"openqry", u"SELECT ID FROM T");
  ASSERT_EQ(call.Hr, S_OK);
  EXPECT_EQ(call.AsBoolText(), "true");
  // opvd is openqry's slot: the SELECT leaves it open on the only row, so Value(0) is ID 1.
  EXPECT_TRUE(Slot(u"opvd").Active());
  EXPECT_EQ(Slot(u"opvd").Value(0).Integer, 1);
}

TEST_F(OperationLayerTest, OpenqryUpdateAnswersFalseButIsCarriedOut) {
  Make();
  const TCallResult call = Sql(u"openqry", u"UPDATE T SET V = 7");
  ASSERT_EQ(call.Hr, S_OK);
  // No cursor comes back, so the answer is false, yet the UPDATE is kept and the fixture's own
  // connection reads V = 7.
  EXPECT_EQ(call.AsBoolText(), "false");
  EXPECT_FALSE(Slot(u"opvd").Active());
  EXPECT_EQ(Scalar("SELECT V FROM T"), 7);
}

TEST_F(OperationLayerTest, OpenqrySyntaxErrorAnswersFalseAndClosesTheSlot) {
  Make();
  // Opening a result first shows that the failing statement closes it. The slot keeps the failed
  // text in SQL.
  ASSERT_EQ(Sql(u"openqry2", u"SELECT ID FROM T").AsBoolText(), "true");
  const TCallResult call = Sql(u"openqry2", u"SELEKT nothing");
  ASSERT_EQ(call.Hr, S_OK);  // a failing statement is not an error
  EXPECT_EQ(call.AsBoolText(), "false");
  EXPECT_FALSE(Slot(u"opvd2").Active());  // the earlier result is gone
  EXPECT_EQ(Slot(u"opvd2").SQL(), "SELEKT nothing");
}

TEST_F(OperationLayerTest, QueryExecRunsStatementsAndSelectsAlike) {
  Make();
  EXPECT_EQ(Sql(u"queryExec", u"INSERT INTO T VALUES (2, 0, 'b')").AsBoolText(), "true");
  EXPECT_EQ(Sql(u"queryExec", u"SELECT * FROM T").AsBoolText(), "true");
  EXPECT_EQ(Sql(u"queryExec", u"INSERT INTO NOWHERE VALUES (1)").AsBoolText(), "false");
  // opvd01 is queryExec's slot. Neither statements nor SELECTs leave it open, and the failing
  // INSERT changes nothing, so the count stays 2.
  EXPECT_FALSE(Slot(u"opvd01").Active());
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T"), 2);
}

// Once a call has answered, the object's thread starts the transaction its
// next statement of the same kind takes; the watch gives back one left
// unused for a whole tick, closeconn everything.
TEST_F(OperationLayerTest, TheNextStatementsTransactionIsStartedAfterTheAnswer) {
  Make();
  const std::int64_t id = FObject->Connection().AttachmentId();
  auto open = [&] {
    return Scalar("SELECT COUNT(*) FROM MON$TRANSACTIONS WHERE MON$ATTACHMENT_ID = " + std::to_string(id));
  };
  ASSERT_EQ(Sql(u"queryExec", u"INSERT INTO T VALUES (2, 0, 'b')").AsBoolText(), "true");
  // The transaction for the next statement is queued as a task after the answer, so it only
  // appears once the queue runs that one task.
  EXPECT_EQ(open(), 0);  // not before the call has answered
  EXPECT_EQ(TMessageQueue::Current()->RunPendingTasks(), 1u);
  EXPECT_EQ(open(), 1);
  ASSERT_EQ(Sql(u"queryExec", u"INSERT INTO T VALUES (3, 0, 'c')").AsBoolText(), "true");
  // The second INSERT used the transaction started ahead and committed it, since the fixture's
  // attachment sees three rows.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T"), 3);  // committed, seen by another attachment
  EXPECT_EQ(TMessageQueue::Current()->RunPendingTasks(), 1u);
  // The first tick keeps the transaction started since the previous tick. The second tick finds it
  // still unused and gives it back, leaving 0.
  FObject->Timer1Timer();
  EXPECT_EQ(open(), 1);  // started since the last tick
  FObject->Timer1Timer();
  EXPECT_EQ(open(), 0);  // unused for a whole tick
  ASSERT_EQ(Sql(u"queryExec", u"INSERT INTO T VALUES (4, 0, 'd')").AsBoolText(), "true");
  EXPECT_EQ(TMessageQueue::Current()->RunPendingTasks(), 1u);
  EXPECT_EQ(open(), 1);
  testing::Invoke(Dispatch(), u"closeconn");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM MON$TRANSACTIONS WHERE MON$ATTACHMENT_ID = " + std::to_string(id)), 0);
  // closeconn ended the open transaction and queued nothing, because there is no connection to
  // start one on.
  EXPECT_EQ(TMessageQueue::Current()->RunPendingTasks(), 0u);  // nothing to start on a closed connection
}

// A SELECT read to its end leaves its read-only transaction to the object's
// thread, which commits it once the call has answered (and starts the next).
TEST_F(OperationLayerTest, AReadOnlyTransactionReadToItsEndIsCommittedAfterTheAnswer) {
  Make();
  const std::int64_t id = FObject->Connection().AttachmentId();
  // Counts the object's transactions that are read-only (1) or read-write (0).
  auto open = [&](int readOnly) {
    return Scalar("SELECT COUNT(*) FROM MON$TRANSACTIONS WHERE MON$READ_ONLY = " + std::to_string(readOnly) +
                  " AND MON$ATTACHMENT_ID = " + std::to_string(id));
  };
  // Three rounds show that commit-and-start-ahead repeats. Each round sees two read-only
  // transactions before the commit and one after.
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(Sql(u"openqry", u"SELECT ID FROM T").AsBoolText(), "true");
    EXPECT_EQ(TMessageQueue::Current()->RunPendingTasks(), 1u);  // the next one started ahead
    Slot(u"opvd").Next();  // past the only row: the end of the rows
    EXPECT_TRUE(Slot(u"opvd").Eof());
    EXPECT_EQ(open(1), 2);  // the one read to its end, the one started ahead
    std::vector<TVariant> args;
    args.emplace_back(std::u16string_view(u"openqry"));
    // lastError stands in for any call. It is the answer that lets the queued task commit the
    // transaction read to its end.
    EXPECT_EQ(testing::Invoke(Dispatch(), u"lastError", std::move(args)).Hr, S_OK);  // any call
    EXPECT_EQ(TMessageQueue::Current()->RunPendingTasks(), 1u);
    EXPECT_EQ(open(1), 1);  // the one started ahead
    // A SELECT through openqry never leaves a read-write transaction behind.
    EXPECT_EQ(open(0), 0);
  }
  testing::Invoke(Dispatch(), u"closeconn");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM MON$TRANSACTIONS WHERE MON$ATTACHMENT_ID = " + std::to_string(id)), 0);
}

TEST_F(OperationLayerTest, EachOperationTouchesOnlyItsOwnSlot) {
  Make();
  const std::vector<std::pair<std::u16string, const char16_t*>> slots{
      {u"openqry", u"opvd"},   {u"openqry1", u"opvd1"}, {u"openqry2", u"opvd2"}, {u"openqry3", u"opvd3"},
      {u"openqry4", u"opvd4"}, {u"openqry5", u"opvd5"}, {u"openqry6", u"opvd6"}};
  // Each of the seven openqry operations runs SELECT i, with i its position here, on its own slot
  // opvd..opvd6.
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const std::u16string sql = u"SELECT " + text::Utf8ToUtf16(std::to_string(i)) + u" FROM RDB$DATABASE";
    ASSERT_EQ(Sql(slots[i].first, sql).AsBoolText(), "true");
  }
  // queryExec uses its own slot, so all seven results must still be open with their own value and
  // text.
  EXPECT_EQ(Sql(u"queryExec", u"UPDATE T SET V = 1").AsBoolText(), "true");
  for (std::size_t i = 0; i < slots.size(); ++i) {
    TSQLQuery& query = Slot(slots[i].second);
    ASSERT_TRUE(query.Active()) << text::Utf16ToUtf8(slots[i].second);
    EXPECT_EQ(query.Value(0).Integer, static_cast<std::int64_t>(i));
    EXPECT_EQ(query.SQL(), "SELECT " + std::to_string(i) + " FROM RDB$DATABASE");
  }
}

TEST_F(OperationLayerTest, CloseconnAnswersEmptyAndTheWatchReopens) {
  Make();
  ASSERT_EQ(Sql(u"openqry", u"SELECT ID FROM T").AsBoolText(), "true");
  const TCallResult call = testing::Invoke(Dispatch(), u"closeconn");
  ASSERT_EQ(call.Hr, S_OK);
  // closeconn returns nothing (VT_EMPTY). It closes both the connection and the open slot.
  EXPECT_EQ(call.Value.vt, VT_EMPTY);
  EXPECT_FALSE(Connected());
  EXPECT_FALSE(Slot(u"opvd").Active());
  EXPECT_TRUE(ServeUntil([&] { return Connected(); }));
  // The watch reattaches within five seconds of serving ticks, but it leaves the slot closed.
  EXPECT_FALSE(Slot(u"opvd").Active());  // reopening the connection does not reopen queries
}

TEST_F(OperationLayerTest, QueryOnAClosedConnectionOpensIt) {
  Make();
  testing::Invoke(Dispatch(), u"closeconn");
  // A call on a closed connection attaches again by itself, without waiting for the watch.
  EXPECT_EQ(Sql(u"openqry3", u"SELECT ID FROM T").AsBoolText(), "true");
  EXPECT_TRUE(Connected());
}

TEST_F(OperationLayerTest, RestoreInProgressClosesAndReopensAnIdleConnection) {
  Make();
  ASSERT_EQ(Sql(u"openqry", u"SELECT ID FROM T").AsBoolText(), "true");
  // With the flag raised, the watch's tick closes the idle connection and its slot, leaving no
  // attachment.
  RestoreInProgress = 1;
  EXPECT_TRUE(ServeUntil([&] { return !Connected(); }));
  EXPECT_FALSE(Slot(u"opvd").Active());
  EXPECT_EQ(OtherAttachments(), 0);
  RestoreInProgress = 0;
  EXPECT_TRUE(ServeUntil([&] { return Connected(); }));
  // Closing for a restore and reattaching afterwards are not reported as errors.
  EXPECT_EQ(FReports->ErrorsSoFar().size(), 0u);
}

// While a restore runs no call and no tick attaches: the operations answer
// false, the first refusal of each restore is reported once, and the watch
// reattaches only after the flag drops.
TEST_F(OperationLayerTest, NothingAttachesWhileARestoreRuns) {
  Make();
  // closeconn first, so nothing is attached when the restore begins.
  testing::Invoke(Dispatch(), u"closeconn");
  SetRestoreInProgress(true);
  for (const char16_t* operation : {u"openqry", u"openqry1", u"queryExec"})
    EXPECT_EQ(Sql(operation, u"SELECT ID FROM T").AsBoolText(), "false") << text::Utf16ToUtf8(operation);
  std::size_t ticks = 0;
  FObject->Timer1Timer();
  // pred counts its own calls, so serving lasts the full 300 ms (about ten ticks at 30 ms) unless
  // a connection appears. The connection must stay closed throughout.
  ServeUntil([&] { return ++ticks > 10 && Connected(); }, std::chrono::milliseconds(300));
  EXPECT_FALSE(Connected());
  EXPECT_EQ(OtherAttachments(), 0);
  // Three refused calls and several refused ticks together give a single report.
  ASSERT_EQ(FReports->ErrorsSoFar().size(), 1u);
  EXPECT_NE(FReports->ErrorsSoFar()[0].find("being restored"), std::string::npos) << FReports->ErrorsSoFar()[0];

  SetRestoreInProgress(false);
  EXPECT_TRUE(ServeUntil([&] { return Connected(); }));
  EXPECT_EQ(Sql(u"openqry", u"SELECT ID FROM T").AsBoolText(), "true");
  // The next restore is reported again, once.
  testing::Invoke(Dispatch(), u"closeconn");
  SetRestoreInProgress(true);
  EXPECT_EQ(Sql(u"openqry", u"SELECT ID FROM T").AsBoolText(), "false");
  EXPECT_EQ(Sql(u"openqry", u"SELECT ID FROM T").AsBoolText(), "false");
  // The second restore adds exactly one report even though two calls were refused.
  EXPECT_EQ(FReports->ErrorsSoFar().size(), 2u);
  SetRestoreInProgress(false);
}

TEST_F(OperationLayerTest, CreatedDuringARestoreStaysClosedUntilItEnds) {
  SetRestoreInProgress(true);
  Make();
  EXPECT_FALSE(Connected());
  // Creation during a restore is reported once. The later reattach adds no report, so the count
  // stays at 1.
  EXPECT_EQ(FReports->ErrorsSoFar().size(), 1u);
  SetRestoreInProgress(false);
  EXPECT_TRUE(ServeUntil([&] { return Connected(); }));
  EXPECT_EQ(FReports->ErrorsSoFar().size(), 1u);
}

TEST_F(OperationLayerTest, EngineMessagesReachTheErrorInformationInUnicode) {
  Exec("CREATE TABLE K (S VARCHAR(20) NOT NULL PRIMARY KEY)");
  Make();
  // The row is inserted through queryExec, so opvd01 keeps this INSERT as its statement.
  ASSERT_EQ(Sql(u"queryExec", u"INSERT INTO K VALUES ('库存')").AsBoolText(), "true");
  // The provider runs its slot's statement again: the key is taken.
  const TCallResult call = testing::Invoke(Dispatch(), u"AS_Execute", [] {
    // The arguments are the provider name, an empty command text and two empty variants. The
    // repeated INSERT breaks the primary key, and the description must carry the value in Unicode.
    std::vector<TVariant> a;
    a.emplace_back(u"opvd01");
    a.emplace_back(u"");
    a.emplace_back();
    a.emplace_back();
    return a;
  }());
  ASSERT_EQ(call.Hr, DISP_E_EXCEPTION);
  EXPECT_NE(call.Description().find("'库存'"), std::string::npos) << call.Description();
}

TEST_F(OperationLayerTest, WatchTickFollowsTheFlag) {
  Make();
  RestoreInProgress = 1;
  FObject->Timer1Timer();
  EXPECT_FALSE(Connected());
  // Each tick follows the flag: it closes while the flag is set, reattaches once it drops, and
  // does nothing more while the state already matches.
  FObject->Timer1Timer();  // closing a closed connection does nothing
  EXPECT_FALSE(Connected());
  RestoreInProgress = 0;
  FObject->Timer1Timer();
  EXPECT_TRUE(Connected());
  FObject->Timer1Timer();
  EXPECT_TRUE(Connected());
}

TEST_F(OperationLayerTest, MissingDatabaseAtCreationIsReportedAndTheWatchConnectsOnceItAppears) {
  const std::string moved = ProgramFolderPath() + "/elsewhere.fdb";
  std::filesystem::rename(DatabasePath(), moved);
  // Creation succeeds without a database; only the report names the file.
  Make();  // the object exists all the same
  EXPECT_FALSE(Connected());
  ASSERT_GE(FReports->ErrorsSoFar().size(), 1u);
  EXPECT_NE(FReports->ErrorsSoFar()[0].find("rivoredaz.fdb"), std::string::npos) << FReports->ErrorsSoFar()[0];
  // Every failing tick reports again.
  EXPECT_TRUE(ServeUntil([&] { return FReports->ErrorsSoFar().size() >= 3; }));
  EXPECT_EQ(Sql(u"openqry", u"SELECT 1 FROM RDB$DATABASE").AsBoolText(), "false");
  // Once the file is back in place, the watch attaches on a later tick without any call.
  std::filesystem::rename(moved, DatabasePath());
  EXPECT_TRUE(ServeUntil([&] { return Connected(); }));
}

TEST_F(OperationLayerTest, RefusedCredentialsAreReportedWithoutThePassword) {
  // The credentials reader throws, so creation reports the message, which names the settings file,
  // and no attachment is made.
  FSettings.ReadCredentials = []() -> TDatabaseCredentials {
    throw EError("The database settings file /x/database.conf may be read by other users (mode 0644).");
  };
  Make();
  EXPECT_FALSE(Connected());
  ASSERT_GE(FReports->ErrorsSoFar().size(), 1u);
  EXPECT_NE(FReports->ErrorsSoFar()[0].find("database.conf"), std::string::npos);
  EXPECT_EQ(Sql(u"openqry", u"SELECT 1 FROM RDB$DATABASE").AsBoolText(), "false");
}

TEST_F(OperationLayerTest, CancelledAttachmentIsReplacedByTheWatch) {
  Make();
  const std::int64_t id = FObject->Connection().AttachmentId();
  // Deleting the attachment's row from the fixture's connection cancels it. The next call fails,
  // the watch attaches again, and calls then succeed.
  Exec("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + std::to_string(id));
  EXPECT_EQ(Sql(u"openqry", u"SELECT 1 FROM RDB$DATABASE").AsBoolText(), "false");
  EXPECT_TRUE(ServeUntil([&] { return Connected(); }));
  EXPECT_EQ(Sql(u"openqry", u"SELECT 1 FROM RDB$DATABASE").AsBoolText(), "true");
}

TEST_F(OperationLayerTest, TextIsSentInTheAnsiCodePage) {
  Make();
  struct TCase {
    std::uint32_t CodePage;
    int Id;
    std::string Bytes;
  };
  // The same text is stored as the given bytes under code pages 936 and 950. Each case uses its
  // own ID so the rows stay apart.
  for (const TCase& c : {TCase{936, 10, "\xD6\xD0\xCE\xC4"}, TCase{950, 11, "\xA4\xA4\xA4\xE5"}}) {
    text::SetAnsiCodePage(c.CodePage);
    const std::u16string sql = u"INSERT INTO T (ID, S) VALUES (" + text::Utf8ToUtf16(std::to_string(c.Id)) + u", '中文')";
    EXPECT_EQ(Sql(u"queryExec", sql).AsBoolText(), "true");
    EXPECT_EQ(TextColumn("SELECT S FROM T WHERE ID = " + std::to_string(c.Id)), std::vector<std::string>{c.Bytes});
  }
  // Leaves the code page at 936 for the tests that follow.
  text::SetAnsiCodePage(936);
}

TEST_F(OperationLayerTest, ProviderNamesAreListedSorted) {
  Make();
  const TCallResult call = testing::Invoke(Dispatch(), u"AS_GetProviderNames");
  ASSERT_EQ(call.Hr, S_OK);
  // A one-dimensional array of strings indexed 0 to 7, one entry for each of the eight providers.
  ASSERT_EQ(call.Value.vt, VT_ARRAY | VT_BSTR);
  LONG lower = -1;
  LONG upper = -1;
  SafeArrayGetLBound(call.Value.parray, 1, &lower);
  SafeArrayGetUBound(call.Value.parray, 1, &upper);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(upper, 7);
  std::vector<std::string> names;
  for (LONG i = lower; i <= upper; ++i) {
    BSTR name = nullptr;
    // SafeArrayGetElement hands back a copy of the string, which is why each one is freed after
    // reading.
    ASSERT_EQ(SafeArrayGetElement(call.Value.parray, &i, &name), S_OK);
    names.push_back(TCallResult::Text(name));
    SysFreeString(name);
  }
  // Sorted as plain strings, so opvd01 comes before opvd1 because '0' sorts before the empty
  // tail's end.
  EXPECT_EQ(names, (std::vector<std::string>{"opvd", "opvd01", "opvd1", "opvd2", "opvd3", "opvd4", "opvd5", "opvd6"}));
}

TEST_F(OperationLayerTest, ProvidersAreFoundWithoutRegardToCase) {
  Make();
  // Both spellings must reach the very same query object.
  EXPECT_EQ(&Slot(u"OPVD1"), &Slot(u"opvd1"));
  // A known provider answers (its parameters: an empty data packet).
  const TCallResult known = testing::Invoke(Dispatch(), u"AS_GetParams", [] {
    std::vector<TVariant> a;
    a.emplace_back(u"OPVD1");
    a.emplace_back();
    return a;
  }());
  EXPECT_EQ(known.Hr, S_OK);
  // The second argument is an empty owner variant. The answer is a byte array.
  EXPECT_EQ(known.Value.vt, VT_ARRAY | VT_UI1);
}

TEST_F(OperationLayerTest, UnknownProviderFailsWithErrorInformation) {
  Make();
  // Through IDispatch: the exception record.
  const TCallResult call = testing::Invoke(Dispatch(), u"AS_GetParams", [] {
    std::vector<TVariant> a;
    a.emplace_back(u"opvd7");
    a.emplace_back();
    return a;
  }());
  // Through IDispatch the failure arrives as DISP_E_EXCEPTION, with E_UNEXPECTED, the message and
  // the program id filled into the exception record.
  ASSERT_EQ(call.Hr, DISP_E_EXCEPTION);
  EXPECT_EQ(call.Excep.scode, E_UNEXPECTED);
  EXPECT_EQ(call.Description(), "Provider not exported: opvd7");
  EXPECT_EQ(call.Source(), protocol::kAppServerProgId);

  // Through the interface table: the HRESULT and the thread's error record.
  BSTR name = SysAllocString(u"opvd7");
  VARIANT owner;
  // Both variants are initialised so that an untouched one reads as empty.
  VariantInit(&owner);
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(FObject->AS_GetParams(name, &owner, &result), E_UNEXPECTED);
  SysFreeString(name);
  TErrorRecord record;
  // The direct call returns the HRESULT itself and leaves the description in the thread's error
  // record, which this takes.
  ASSERT_TRUE(TakeErrorRecord(record));
  EXPECT_EQ(record.Iid, IID_IoperationLayer);
  EXPECT_EQ(record.Source, protocol::kAppServerProgIdW);
  EXPECT_EQ(record.Description, u"Provider not exported: opvd7");
  EXPECT_EQ(record.HelpFile, u"");
}

TEST_F(OperationLayerTest, MissingResultPointerIsRefused) {
  Make();
  BSTR sql = SysAllocString(u"SELECT 1 FROM RDB$DATABASE");
  // A null result pointer is refused with E_POINTER, both for an operation with SQL text and for
  // closeconn.
  EXPECT_EQ(FObject->openqry(sql, nullptr), E_POINTER);
  EXPECT_EQ(FObject->closeconn(nullptr), E_POINTER);
  SysFreeString(sql);
}

TEST_F(OperationLayerTest, NonsenseWatchIntervalFailsTheCreation) {
  FSettings.WatchInterval = std::chrono::milliseconds(0);
  // A zero interval makes Make throw EError. The counter staying at 0 shows a failed creation is
  // not counted.
  EXPECT_THROW(Make(), EError);
  EXPECT_EQ(FCounter->Count(), 0);
}

}  // namespace
}  // namespace ss::appserver
