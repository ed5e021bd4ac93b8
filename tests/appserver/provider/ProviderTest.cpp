// The providers against real embedded databases, through IDispatch: every
// column type read into packets exactly, paging, options, names, and the
// operations that answer little.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <set>

#include "appserver/provider/ProviderFixture.h"

namespace ss::appserver {
namespace {

using namespace com;
using packet::TFieldType;
using packet::TPacketValue;
using testing::TCallResult;
using testing::TPage;

// Each test starts from the fixture's SetUp, which prepares the operation layer and then calls
// Make, so every table below is created anew for each test.
class ProviderTest : public testing::TProviderFixture {};

// Integer, numeric and boolean cells all keep their value in the Integer member, so one reader
// serves them all: numerics as the unscaled integer, booleans as 1 or 0.
std::int64_t Int(const TPacketValue& value) { return value.Integer; }

// Three rows: the first holds each type's lowest or odd values and a mebibyte blob, the second the
// highest values and empty strings, the third only its key, so every other column is NULL.
TEST_F(ProviderTest, EveryColumnTypeIsCarriedExactly) {
  Exec("CREATE TABLE ALLTYPES (ID INTEGER NOT NULL PRIMARY KEY, SI SMALLINT, I INTEGER, BI BIGINT, "
       "N NUMERIC(15,2), D9 DECIMAL(9,3), F FLOAT, DP DOUBLE PRECISION, DT DATE, TM TIME, TS TIMESTAMP, "
       "C CHAR(5), VC VARCHAR(20), BO BOOLEAN, TB BLOB SUB_TYPE TEXT, BB BLOB SUB_TYPE BINARY, "
       "OC VARCHAR(4) CHARACTER SET OCTETS, U8 VARCHAR(4) CHARACTER SET UTF8)");
  // The time's .9999 and the timestamp's .0001 sit one tick from whole seconds, so the ticks
  // checked below show the finest step survives.
  ASSERT_EQ(Sql(u"queryExec",
                u"INSERT INTO ALLTYPES VALUES (1, -32768, -2147483648, -9223372036854775808, 12345.67, -123456.789, "
                u"1.5, 0.1, '2024-02-29', '23:59:59.9999', '1858-11-17 00:00:00.0001', 'ab', '中文文本', TRUE, "
                u"'长文本', NULL, x'00FF7F80', _UTF8 x'E4B8AD')")
                .AsBoolText(),
            "true");
  // The empty texts and the empty octet string check that empty values arrive as empty rather than
  // as NULL, and -1e300 needs the full double range.
  ASSERT_EQ(Sql(u"queryExec",
                u"INSERT INTO ALLTYPES VALUES (2, 32767, 2147483647, 9223372036854775807, -0.01, 0, -3.25, -1e300, "
                u"'0001-01-01', '00:00:00', '9999-12-31 23:59:59.9999', 'abcde', '', FALSE, '', NULL, x'', '')")
                .AsBoolText(),
            "true");
  Exec("INSERT INTO ALLTYPES (ID) VALUES (3)");
  std::string blob(1024 * 1024, '\0');
  // Byte i is (i*131 + i/7) mod 256, so i = 7 gives 918 mod 256 = 150; the pattern holds zero
  // bytes and does not repeat every 256, so a truncated, shifted or zero-terminated copy fails the
  // comparison.
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
  ExecWithBytes("UPDATE ALLTYPES SET BB = ? WHERE ID = 1", blob);

  Open(u"SELECT * FROM ALLTYPES ORDER BY ID");
  // A count of -1 asks for every row, as RecsOut of 3 confirms, and kGetMetadata makes the packet
  // carry the field descriptors checked below.
  const TPage page = GetRecords(u"opvd", -1, packet::kGetMetadata);
  ASSERT_EQ(page.Hr, S_OK) << page.Error;
  ASSERT_EQ(page.RecsOut, 3);
  ASSERT_EQ(page.Rows.size(), 3u);
  EXPECT_TRUE(page.EndOfData());

  // The expected descriptor of one column, listed in the order SELECT * returns them.
  struct TExpectField {
    const char* Name;
    TFieldType Type;
    std::int8_t Scale;
  };
  const std::vector<TExpectField> fields{
      {"ID", TFieldType::Integer, 0},       {"SI", TFieldType::SmallInt, 0}, {"I", TFieldType::Integer, 0},
      {"BI", TFieldType::BigInt, 0},        {"N", TFieldType::Numeric, -2},  {"D9", TFieldType::Numeric, -3},
      {"F", TFieldType::Float, 0},          {"DP", TFieldType::Double, 0},   {"DT", TFieldType::Date, 0},
      {"TM", TFieldType::Time, 0},          {"TS", TFieldType::Timestamp, 0}, {"C", TFieldType::Char, 0},
      {"VC", TFieldType::VarChar, 0},       {"BO", TFieldType::Boolean, 0},  {"TB", TFieldType::TextBlob, 0},
      {"BB", TFieldType::Blob, 0},          {"OC", TFieldType::VarChar, 0},  {"U8", TFieldType::VarChar, 0},
  };
  ASSERT_EQ(page.Fields().size(), fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    SCOPED_TRACE(fields[i].Name);
    EXPECT_EQ(page.Fields()[i].Name, fields[i].Name);
    EXPECT_EQ(page.Fields()[i].Type, fields[i].Type);
    EXPECT_EQ(page.Fields()[i].Scale, fields[i].Scale);
    EXPECT_EQ(page.Fields()[i].OriginTable, "ALLTYPES");
    // Only ID is declared NOT NULL and PRIMARY KEY, so it alone is non-nullable and the key; OC,
    // the OCTETS varchar, is the one column flagged binary, while the binary blob BB shows only
    // through its Blob type.
    EXPECT_EQ(page.Fields()[i].Nullable(), i != 0);
    EXPECT_EQ(page.Fields()[i].Key(), i == 0);
    EXPECT_FALSE(page.Fields()[i].ReadOnly());
    EXPECT_EQ(page.Fields()[i].Binary(), std::string(fields[i].Name) == "OC");
  }
  EXPECT_EQ(page.Fields()[11].Size, 5u);  // CHAR(5)
  EXPECT_EQ(page.Fields()[12].Size, 20u);  // VARCHAR(20), no character set: one byte a character

  const auto& r1 = page.Rows[0];
  EXPECT_EQ(Int(r1[1]), -32768);
  EXPECT_EQ(Int(r1[2]), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(Int(r1[3]), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(Int(r1[4]), 1234567);  // 12345.67 at scale -2
  // -123456.789 at scale -3 gives -123456789.
  EXPECT_EQ(Int(r1[5]), -123456789);
  EXPECT_EQ(r1[6].Real, 1.5);
  EXPECT_EQ(r1[7].Real, 0.1);
  EXPECT_EQ(r1[8].Days, 60369);  // 2024-02-29
  // Ticks count ten-thousandths of a second from midnight: 23:59:59.9999 is 86399.9999 seconds,
  // times 10000 gives 863999999.
  EXPECT_EQ(r1[9].Ticks, 863999999u);
  // Day numbers count from 1858-11-17, so this timestamp is day 0 and its .0001 second is exactly
  // one tick.
  EXPECT_EQ(r1[10].Days, 0);
  EXPECT_EQ(r1[10].Ticks, 1u);
  EXPECT_EQ(r1[11].Bytes, "ab   ");  // CHAR keeps its padding
  EXPECT_EQ(r1[12].Bytes, "中文文本");
  EXPECT_EQ(Int(r1[13]), 1);
  EXPECT_EQ(r1[14].Bytes, "长文本");
  ASSERT_EQ(r1[15].Bytes.size(), blob.size());
  // EXPECT_EQ would print both mebibyte strings on a mismatch; the boolean form prints nothing of
  // them.
  EXPECT_TRUE(r1[15].Bytes == blob);
  EXPECT_EQ(r1[16].Bytes, std::string("\x00\xFF\x7F\x80", 4));
  EXPECT_EQ(r1[17].Bytes, "中");  // a UTF8 column travels unchanged

  const auto& r2 = page.Rows[1];
  EXPECT_EQ(Int(r2[1]), 32767);
  EXPECT_EQ(Int(r2[2]), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(Int(r2[3]), std::numeric_limits<std::int64_t>::max());
  // -0.01 at scale -2 is -1.
  EXPECT_EQ(Int(r2[4]), -1);
  EXPECT_EQ(r2[6].Real, -3.25);
  EXPECT_EQ(r2[7].Real, -1e300);
  EXPECT_EQ(r2[8].Days, -678575);  // 0001-01-01
  EXPECT_EQ(r2[9].Ticks, 0u);
  EXPECT_EQ(r2[10].Days, 2973483);  // 9999-12-31
  EXPECT_EQ(r2[11].Bytes, "abcde");
  EXPECT_EQ(r2[12].Bytes, "");
  EXPECT_FALSE(r2[12].IsNull);
  EXPECT_EQ(Int(r2[13]), 0);
  // BB of row 2 was inserted as NULL and never updated; only row 1 received the blob.
  EXPECT_TRUE(r2[15].IsNull);

  // Row 3 set only ID, so index 0 is skipped and every other column must be NULL.
  for (std::size_t i = 1; i < fields.size(); ++i) EXPECT_TRUE(page.Rows[2][i].IsNull) << fields[i].Name;
}

// The same ten thousand ordered rows are fetched twice, and each pass must give every row exactly
// once and in order, whether or not the read-ahead runs between calls.
TEST_F(ProviderTest, TenThousandRowsInPagesOfAThousandComeOnceEach) {
  Exec("CREATE TABLE MANY (ID INTEGER NOT NULL PRIMARY KEY, S VARCHAR(30))");
  Exec("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 10000) DO BEGIN "
       "INSERT INTO MANY VALUES (:I, 'row ' || :I); I = I + 1; END END");
  // Once with the object's queue idle (no reading ahead), once served
  // between the calls as the object's thread would serve it.
  for (bool serveQueue : {false, true}) {
    SCOPED_TRACE(serveQueue ? "read ahead" : "no read-ahead");
    // Opening the slot again at the start of each pass starts the result set over, so the second
    // pass also sees all rows.
    Open(u"SELECT ID, S FROM MANY ORDER BY ID");
    std::vector<TPage> pages;
    std::vector<std::vector<TPacketValue>> rows;
    // Twenty calls bound the loop; ten full pages plus at most one empty page should end it.
    for (int guard = 0; guard < 20; ++guard) {
      pages.push_back(GetRecords(u"opvd", 1000));
      ASSERT_EQ(pages.back().Hr, S_OK) << pages.back().Error;
      rows.insert(rows.end(), pages.back().Rows.begin(), pages.back().Rows.end());
      if (pages.back().EndOfData()) break;
      if (serveQueue) com::TMessageQueue::Current()->RunPendingTasks();  // the read-ahead, as the object's thread would
    }
    ASSERT_EQ(rows.size(), 10000u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // ASSERT stops at the first bad row instead of reporting up to ten thousand failures.
      ASSERT_EQ(Int(rows[i][0]), static_cast<std::int64_t>(i));
      ASSERT_EQ(rows[i][1].Bytes, "row " + std::to_string(i));
    }
    // Ten full pages; the tenth knows nothing follows, or an eleventh empty one says so.
    ASSERT_GE(pages.size(), 10u);
    for (std::size_t p = 0; p < 10; ++p) EXPECT_EQ(pages[p].RecsOut, 1000) << p;
    EXPECT_TRUE(pages.back().EndOfData());
    // When the tenth page already ends the data there are ten pages and its count is 1000;
    // otherwise an eleventh page brings 0 rows together with the end flag.
    EXPECT_EQ(pages.back().RecsOut, pages.size() == 10 ? 1000 : 0);
    // A call past the end still succeeds, with no rows and the end flag again.
    const TPage after = GetRecords(u"opvd", 1000);
    EXPECT_EQ(after.RecsOut, 0);
    EXPECT_TRUE(after.EndOfData());
  }
}

// A count of 0 returns only metadata without moving the cursor, so the later calls still begin at
// row 1.
TEST_F(ProviderTest, CountZeroAnswersDescriptorsAndKeepsThePlace) {
  Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, S VARCHAR(10))");
  Exec("INSERT INTO T VALUES (1, 'a')");
  Exec("INSERT INTO T VALUES (2, 'b')");
  Open(u"SELECT ID, S AS LABEL, ID * 2 AS TWICE FROM T ORDER BY ID");
  const TPage meta = GetRecords(u"opvd", 0);
  ASSERT_EQ(meta.Hr, S_OK) << meta.Error;
  EXPECT_EQ(meta.RecsOut, 0);
  EXPECT_TRUE(meta.Reader->HasMetadata());
  // No row has been read yet, so the end is not reported even though the table holds only two
  // rows.
  EXPECT_FALSE(meta.EndOfData());
  ASSERT_EQ(meta.Fields().size(), 3u);
  EXPECT_EQ(meta.Fields()[1].Name, "LABEL");
  // OriginColumn keeps the table's column name S under the alias LABEL.
  EXPECT_EQ(meta.Fields()[1].OriginColumn, "S");
  EXPECT_TRUE(meta.Fields()[0].Key());
  EXPECT_FALSE(meta.Fields()[1].Key());
  EXPECT_TRUE(meta.Fields()[2].ReadOnly());  // an expression
  EXPECT_EQ(meta.Fields()[2].OriginTable, "");

  const TPage first = GetRecords(u"opvd", 1);
  EXPECT_FALSE(first.Reader->HasMetadata());
  EXPECT_FALSE(first.Fields()[0].Key());  // key and read-only travel with the metadata only
  ASSERT_EQ(first.Rows.size(), 1u);
  EXPECT_EQ(Int(first.Rows[0][0]), 1);
  // A count of -1 takes whatever is left: only row 2, with the end flag.
  const TPage rest = GetRecords(u"opvd", -1);
  ASSERT_EQ(rest.Rows.size(), 1u);
  EXPECT_EQ(Int(rest.Rows[0][0]), 2);
  EXPECT_TRUE(rest.EndOfData());
}

// After two of three rows, kGetReset restarts the result set, so the next page holds rows 1 and 2
// again instead of row 3.
TEST_F(ProviderTest, ResetStartsAgainFromTheFirstRow) {
  Exec("CREATE TABLE T (ID INTEGER)");
  for (int i = 1; i <= 3; ++i) Exec("INSERT INTO T VALUES (" + std::to_string(i) + ")");
  Open(u"SELECT ID FROM T ORDER BY ID");
  EXPECT_EQ(GetRecords(u"opvd", 2).RecsOut, 2);
  const TPage again = GetRecords(u"opvd", 2, packet::kGetReset);
  ASSERT_EQ(again.Rows.size(), 2u);
  EXPECT_EQ(Int(again.Rows[0][0]), 1);
  EXPECT_EQ(Int(again.Rows[1][0]), 2);
}

TEST_F(ProviderTest, OpeningTheSlotAgainServesTheNewStatement) {
  Exec("CREATE TABLE T (ID INTEGER)");
  for (int i = 1; i <= 5; ++i) Exec("INSERT INTO T VALUES (" + std::to_string(i) + ")");
  Open(u"SELECT ID FROM T ORDER BY ID");
  EXPECT_EQ(GetRecords(u"opvd", 2).RecsOut, 2);
  // The read-ahead, and the start of the transaction the next SELECT takes.
  EXPECT_EQ(com::TMessageQueue::Current()->RunPendingTasks(), 2u);
  // The new statement renames the column to X and reverses the order, so all five rows come, the
  // first being 5 * 10 = 50, not the three left over from the old statement.
  Open(u"SELECT ID * 10 AS X FROM T ORDER BY ID DESC");
  const TPage page = GetRecords(u"opvd", -1);
  ASSERT_EQ(page.Rows.size(), 5u);
  EXPECT_EQ(page.Fields()[0].Name, "X");
  EXPECT_EQ(Int(page.Rows[0][0]), 50);
}

TEST_F(ProviderTest, AFailureWhileReadingAheadReachesTheNextCall) {
  Exec("CREATE TABLE MANY (ID INTEGER)");
  Exec("EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN WHILE (I < 5000) DO BEGIN "
       "INSERT INTO MANY VALUES (:I); I = I + 1; END END");
  Open(u"SELECT ID FROM MANY");
  ASSERT_EQ(GetRecords(u"opvd", 1000).RecsOut, 1000);  // the read-ahead is posted, not yet run
  // Deleting the object's attachment from the monitoring table disconnects it on the server, so
  // the posted read-ahead fails when it runs.
  const std::int64_t id = FObject->Connection().AttachmentId();
  Exec("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + std::to_string(id));
  // The read-ahead meets the cancelled attachment (so does the start of the
  // next SELECT's transaction, which keeps nothing).
  EXPECT_EQ(com::TMessageQueue::Current()->RunPendingTasks(), 2u);
  // The failed read-ahead and the failed transaction start leave no warm transaction behind on the
  // dead connection.
  EXPECT_EQ(FObject->Connection().WarmTransactionsHeld(), 0);
  // The next call reports the read-ahead's own failure rather than the closed-dataset message, so
  // the cause reaches the client.
  const TPage failed = GetRecords(u"opvd", 1000);
  EXPECT_EQ(failed.Hr, DISP_E_EXCEPTION);
  EXPECT_NE(failed.Error, "");
  EXPECT_EQ(failed.Error.find("closed dataset"), std::string::npos) << failed.Error;
  // Once reported, the failure leaves the dataset closed, and later calls get the plain
  // closed-dataset error.
  EXPECT_EQ(GetRecords(u"opvd", 1000).Error, "oqry: Cannot perform this operation on a closed dataset");
}

// Provider opvdN reads the result set opened in slot openqryN, each pair chosen by its suffix.
TEST_F(ProviderTest, ProvidersServeTheirOwnSlots) {
  Open(u"SELECT 1 AS A FROM RDB$DATABASE", u"openqry1");
  Open(u"SELECT 2 AS B FROM RDB$DATABASE", u"openqry6");
  const TPage one = GetRecords(u"OPVD1", -1);  // names are found without regard to case
  ASSERT_EQ(one.Hr, S_OK) << one.Error;
  EXPECT_EQ(one.Fields()[0].Name, "A");
  const TPage six = GetRecords(u"opvd6", -1);
  EXPECT_EQ(six.Fields()[0].Name, "B");
  // opvd7 is refused by name, with an error unlike the closed-dataset one an unopened slot gives.
  const TPage seven = GetRecords(u"opvd7", -1);
  EXPECT_EQ(seven.Hr, DISP_E_EXCEPTION);
  EXPECT_EQ(seven.Error, "Provider not exported: opvd7");
}

TEST_F(ProviderTest, RefusalsNameTheirCause) {
  Open(u"SELECT 1 AS A FROM RDB$DATABASE");
  // A non-empty CommandText is refused even though the slot is open.
  const TPage command = GetRecords(u"opvd", -1, 0, u"SELECT 2 FROM RDB$DATABASE");
  EXPECT_EQ(command.Hr, DISP_E_EXCEPTION);
  EXPECT_EQ(command.Error, "CommandText changes are not allowed");

  const TPage closed = GetRecords(u"opvd2", -1);  // never opened
  EXPECT_EQ(closed.Error, "oqry2: Cannot perform this operation on a closed dataset");
  EXPECT_EQ(Sql(u"queryExec", u"SELECT 1 FROM RDB$DATABASE").AsBoolText(), "true");
  // The suffix is kept as written: opvd01 reports oqry01, not the name of slot 1.
  EXPECT_EQ(GetRecords(u"opvd01", -1).Error, "oqry01: Cannot perform this operation on a closed dataset");

  // closeconn ends the result set: the client must open the slot again.
  testing::Invoke(Dispatch(), u"closeconn");
  EXPECT_EQ(GetRecords(u"opvd", -1).Error, "oqry: Cannot perform this operation on a closed dataset");
}

// Opening a slot with a statement that returns no rows reports false, yet the statement runs and
// the slot is left closed.
TEST_F(ProviderTest, AFailedOpenLeavesNothingToRead) {
  Exec("CREATE TABLE T (ID INTEGER)");
  Exec("INSERT INTO T VALUES (1)");
  Open(u"SELECT ID FROM T");
  EXPECT_EQ(Sql(u"openqry", u"UPDATE T SET ID = ID + 1").AsBoolText(), "false");
  // Not even a reset runs the slot's statement again once it is closed.
  EXPECT_EQ(GetRecords(u"opvd", -1, packet::kGetReset).Hr, DISP_E_EXCEPTION);
  // ID went from 1 to 2, so the UPDATE ran although the open reported false.
  EXPECT_EQ(Scalar("SELECT ID FROM T"), 2);
}

// For opvd, AS_GetParams answers a packet with no fields and no rows, AS_DataRequest an empty
// variant, and AS_Execute with an empty command text runs the slot's own statement again.
TEST_F(ProviderTest, TheQuieterOperationsAnswerWhatTheDocumentSays) {
  Open(u"SELECT 1 AS A FROM RDB$DATABASE");
  TCallResult params = testing::Invoke(Dispatch(), u"AS_GetParams", [] {
    std::vector<TVariant> a;
    a.emplace_back(u"opvd");
    a.emplace_back(std::int32_t{7});
    return a;
  }());
  ASSERT_EQ(params.Hr, S_OK) << params.Description();
  TPage page;
  page.Packet = std::move(params.Value);
  ReadPacket(page);
  EXPECT_TRUE(page.Fields().empty());
  EXPECT_TRUE(page.Rows.empty());

  TCallResult request = testing::Invoke(Dispatch(), u"AS_DataRequest", [] {
    std::vector<TVariant> a;
    a.emplace_back(u"opvd");
    a.emplace_back(std::int32_t{1});
    return a;
  }());
  EXPECT_EQ(request.Hr, S_OK);
  EXPECT_EQ(request.Value.vt, VT_EMPTY);

  Exec("CREATE TABLE T (ID INTEGER)");
  ASSERT_EQ(Sql(u"openqry3", u"INSERT INTO T VALUES (5)").AsBoolText(), "false");  // carried out once
  // AS_Execute's last two arguments are passed as empty variants.
  auto execute = [&](const char16_t* commandText) {
    std::vector<TVariant> a;
    a.emplace_back(u"opvd3");
    a.emplace_back(commandText);
    a.emplace_back();
    a.emplace_back();
    return testing::Invoke(Dispatch(), u"AS_Execute", std::move(a));
  };
  EXPECT_EQ(execute(u"DELETE FROM T").Description(), "CommandText changes are not allowed");
  EXPECT_EQ(execute(u"").Hr, S_OK);  // the slot's own statement, once more
  // One row comes from opening openqry3 and one from AS_Execute; the refused DELETE removed
  // nothing, so the count is 2.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T"), 2);
}

}  // namespace
}  // namespace ss::appserver
