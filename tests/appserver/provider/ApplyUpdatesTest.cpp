// AS_ApplyUpdates against real embedded databases: deltas applied and read
// back, by key and by all original values, MaxErrors and the error packet,
// records changed meanwhile or matched twice, and deltas refused whole.
#include <gtest/gtest.h>

#include <functional>

#include "appserver/provider/ProviderFixture.h"

namespace ss::appserver {
namespace {

using namespace com;
using packet::TChangeKind;
using packet::TDeltaPacketWriter;
using packet::TDeltaRecord;
using packet::TFieldType;
using packet::TPacketField;
using packet::TPacketValue;
using testing::TApplied;
using testing::TPage;

class ApplyUpdatesTest : public testing::TProviderFixture {
 protected:
  // Row 2 has a null NOTE and row 3 a null NAME, so finding rows by all original values has to
  // match nulls.
  void SetUp() override {
    TProviderFixture::SetUp();
    Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), AMOUNT NUMERIC(15,2), "
         "NOTE BLOB SUB_TYPE TEXT)");
    Exec("INSERT INTO T VALUES (1, 'one', 1.10, 'first')");
    Exec("INSERT INTO T VALUES (2, 'two', 2.20, NULL)");
    Exec("INSERT INTO T VALUES (3, NULL, 3.30, 'third')");
  }

  // Opens the slot and reads its rows with metadata.
  TPage Read(const std::u16string& sql = u"SELECT ID, NAME, AMOUNT, NOTE FROM T ORDER BY ID") {
    Open(sql);
    // Metadata is requested so the fields come back with their key and read-only flags, which the
    // deltas built from them rely on.
    TPage page = GetRecords(u"opvd", -1, packet::kGetMetadata);
    EXPECT_EQ(page.Hr, S_OK) << page.Error;
    return page;
  }
  // An empty presence list marks every field present.
  static TDeltaRecord Whole(const std::vector<TPacketValue>& values) { return TDeltaRecord{{}, values}; }
  // Only the field at index is present; the other values stay default and are marked absent.
  static TDeltaRecord Only(std::size_t fields, std::size_t index, TPacketValue value) {
    TDeltaRecord record{std::vector<bool>(fields, false), std::vector<TPacketValue>(fields)};
    record.Present[index] = true;
    record.Values[index] = value;
    return record;
  }
  // The table as "id|name|amount|note" lines.
  std::vector<std::string> Table() {
    // Nulls are shown as '-' so rows can be compared as plain strings.
    return TextColumn(
        "SELECT ID || '|' || COALESCE(NAME, '-') || '|' || AMOUNT || '|' || COALESCE(NOTE, '-') FROM T ORDER BY ID");
  }
  // The rows inserted in SetUp, in this form; tests compare against it to show the table is
  // unchanged or restored.
  const std::vector<std::string> FOriginal{"1|one|1.10|first", "2|two|2.20|-", "3|-|3.30|third"};
};

TEST_F(ApplyUpdatesTest, InsertModifyAndDeleteAreAppliedByKeyAndByAllValues) {
  // The same delta is applied twice: once with the key flag telling which field finds each record,
  // and once with every key flag cleared so records are found by all their original values.
  for (bool byKey : {true, false}) {
    SCOPED_TRACE(byKey ? "by key" : "by all values");
    const TPage page = Read();
    std::vector<TPacketField> fields = page.Fields();
    ASSERT_TRUE(fields[0].Key());
    if (!byKey)
      for (TPacketField& field : fields) field.Flags &= static_cast<std::uint8_t>(~packet::kFieldKey);
    TDeltaPacketWriter delta(fields);
    delta.AddInsert(Whole({TPacketValue::Int(4), TPacketValue::Text("four"), TPacketValue::Int(444),
                           TPacketValue::Text("新的")}));
    // The original row 2 is sent whole, and only NAME is present in the current record.
    delta.AddModify(Whole(page.Rows[1]), Only(4, 1, TPacketValue::Text("TWO")));
    delta.AddDelete(Whole(page.Rows[2]));
    const TApplied applied = ApplyUpdates(u"opvd", delta.Variant(), 0);
    ASSERT_EQ(applied.Hr, S_OK) << applied.Error;
    EXPECT_EQ(applied.ErrorCount, 0);
    EXPECT_TRUE(applied.Errors.Rows.empty());
    // With MaxErrors 0 and no failures, the changes are committed and not rolled back.
    EXPECT_FALSE(applied.Errors.Reader->RolledBack());

    const TPage after = Read();
    ASSERT_EQ(after.Rows.size(), 3u);
    // Row 3 was deleted, so after it index 2 holds the inserted record 4.
    EXPECT_EQ(after.Rows[1][1].Bytes, "TWO");
    EXPECT_EQ(after.Rows[2][0].Integer, 4);
    // The NUMERIC(15,2) value goes in as the integer 444 and reads back as the same integer, which
    // stands for 4.44 at that scale.
    EXPECT_EQ(after.Rows[2][2].Integer, 444);
    EXPECT_EQ(after.Rows[2][3].Bytes, "新的");

    // Back to the start for the other mode.
    Exec("DELETE FROM T WHERE ID = 4");
    Exec("UPDATE T SET NAME = 'two' WHERE ID = 2");
    Exec("INSERT INTO T VALUES (3, NULL, 3.30, 'third')");
    ASSERT_EQ(Table(), FOriginal);
  }
}

TEST_F(ApplyUpdatesTest, OneFailingChangeUnderMaxErrorsZeroLeavesTheTableUnchanged) {
  const TPage page = Read();
  TDeltaPacketWriter delta(page.Fields());
  delta.AddInsert(Whole({TPacketValue::Int(5), TPacketValue::Text("five"), TPacketValue::Int(5), {}}));
  // The second insert repeats key 1, so it is the one change that fails.
  delta.AddInsert(Whole({TPacketValue::Int(1), TPacketValue::Text("again"), TPacketValue::Int(1), {}}));
  delta.AddModify(Whole(page.Rows[1]), Only(4, 1, TPacketValue::Text("changed")));
  const TApplied applied = ApplyUpdates(u"opvd", delta.Variant(), 0);
  ASSERT_EQ(applied.Hr, S_OK) << applied.Error;
  EXPECT_EQ(applied.ErrorCount, 1);
  // Under MaxErrors 0 a single failure rolls everything back, including the first insert and the
  // modify that succeeded.
  EXPECT_TRUE(applied.Errors.Reader->RolledBack());
  ASSERT_EQ(applied.Errors.Rows.size(), 1u);
  const auto& error = applied.Errors.Rows[0];
  // The error row's first value is the change's index counted from zero, so 1 is the second
  // change.
  EXPECT_EQ(error[0].Integer, 1);  // the second change
  EXPECT_EQ(error[1].Integer, static_cast<std::int64_t>(TChangeKind::Insert));
  EXPECT_EQ(error[2].Integer, -803);  // the database's SQL code
  // The fifth value of an error row is its message.
  EXPECT_NE(error[4].Bytes.find("PRIMARY"), std::string_view::npos) << error[4].Bytes;
  EXPECT_EQ(Table(), FOriginal);
}

TEST_F(ApplyUpdatesTest, WithoutALimitTheChangesThatSucceedAreCommitted) {
  const TPage page = Read();
  TDeltaPacketWriter delta(page.Fields());
  delta.AddInsert(Whole({TPacketValue::Int(5), TPacketValue::Text("five"), TPacketValue::Int(5), {}}));
  delta.AddInsert(Whole({TPacketValue::Int(1), TPacketValue::Text("again"), TPacketValue::Int(1), {}}));
  delta.AddModify(Whole(page.Rows[1]), Only(4, 1, TPacketValue::Text("changed")));
  // -1 and 1 both let one failure through: the other two changes are committed and only the
  // duplicate key is reported.
  for (std::int32_t maxErrors : {-1, 1}) {
    SCOPED_TRACE(maxErrors);
    // The first pass leaves record 5 and the changed NAME behind; without these the second pass
    // would fail the insert again and its modify would no longer match the original 'two'.
    Exec("DELETE FROM T WHERE ID = 5");
    Exec("UPDATE T SET NAME = 'two' WHERE ID = 2");
    const TApplied applied = ApplyUpdates(u"opvd", delta.Variant(), maxErrors);
    ASSERT_EQ(applied.Hr, S_OK) << applied.Error;
    EXPECT_EQ(applied.ErrorCount, 1);
    EXPECT_FALSE(applied.Errors.Reader->RolledBack());
    // Record 5's amount was written as the integer 5, which is 0.05 at the column's scale of 2.
    EXPECT_EQ(Table(), (std::vector<std::string>{"1|one|1.10|first", "2|changed|2.20|-", "3|-|3.30|third",
                                                 "5|five|0.05|-"}));
  }
}

TEST_F(ApplyUpdatesTest, ARecordChangedMeanwhileIsReportedAndLeftAlone) {
  const TPage page = Read();
  // Another user's change after the read makes the original NAME 'one' stale.
  Exec("UPDATE T SET NAME = 'someone else' WHERE ID = 1");
  std::vector<TPacketField> byValue = page.Fields();
  // With every key flag cleared the record is looked up by all its original values, and the stale
  // NAME makes the lookup find nothing.
  for (TPacketField& field : byValue) field.Flags &= static_cast<std::uint8_t>(~packet::kFieldKey);
  TDeltaPacketWriter stale(byValue);
  stale.AddModify(Whole(page.Rows[0]), Only(4, 1, TPacketValue::Text("mine")));
  const TApplied applied = ApplyUpdates(u"opvd", stale.Variant(), -1);
  ASSERT_EQ(applied.Hr, S_OK) << applied.Error;
  EXPECT_EQ(applied.ErrorCount, 1);
  ASSERT_EQ(applied.Errors.Rows.size(), 1u);
  EXPECT_EQ(applied.Errors.Rows[0][4].Bytes, "Record not found or changed by another user");
  // The other user's change is kept.
  EXPECT_EQ(Table()[0], "1|someone else|1.10|first");
}

TEST_F(ApplyUpdatesTest, OriginalsMatchingSeveralRecordsChangeNone) {
  // P has no key and two identical rows, so a delete by all original values matches both.
  Exec("CREATE TABLE P (A INTEGER, B VARCHAR(5))");
  Exec("INSERT INTO P VALUES (1, 'x')");
  Exec("INSERT INTO P VALUES (1, 'x')");
  Exec("INSERT INTO P VALUES (2, NULL)");
  const TPage page = Read(u"SELECT A, B FROM P ORDER BY A");
  TDeltaPacketWriter delta(page.Fields());
  delta.AddDelete(Whole(page.Rows[0]));
  delta.AddModify(Whole(page.Rows[2]), Only(2, 1, TPacketValue::Text("y")));  // B IS NULL finds it
  const TApplied applied = ApplyUpdates(u"opvd", delta.Variant(), -1);
  ASSERT_EQ(applied.Hr, S_OK) << applied.Error;
  // The delete fails, while the modify of the one record with a null B succeeds.
  ASSERT_EQ(applied.ErrorCount, 1);
  EXPECT_EQ(applied.Errors.Rows[0][4].Bytes, "The original values match 2 records; none was changed");
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM P WHERE A = 1"), 2);
  EXPECT_EQ(TextColumn("SELECT B FROM P WHERE A = 2"), std::vector<std::string>{"y"});
}

TEST_F(ApplyUpdatesTest, EveryTypeRoundTripsThroughADelta) {
  Exec("CREATE TABLE A (ID INTEGER NOT NULL PRIMARY KEY, SI SMALLINT, BI BIGINT, N NUMERIC(15,2), F FLOAT, "
       "DP DOUBLE PRECISION, DT DATE, TM TIME, TS TIMESTAMP, C CHAR(3), VC VARCHAR(10), BO BOOLEAN, "
       "TB BLOB SUB_TYPE TEXT, BB BLOB, OC CHAR(2) CHARACTER SET OCTETS)");
  // queryExec reports success as the text "true".
  ASSERT_EQ(Sql(u"queryExec", u"INSERT INTO A VALUES (1, -7, -9223372036854775808, 12345.67, 0.25, 1e-300, "
                              u"'2000-01-01', '12:34:56.7890', '1999-12-31 23:59:59.9999', '中', '中文', TRUE, "
                              u"'文本', x'DEADBEEF', x'0102')")
                .AsBoolText(),
            "true");
  // The second record holds nulls in every field but ID.
  Exec("INSERT INTO A (ID) VALUES (2)");
  const TPage page = Read(u"SELECT * FROM A ORDER BY ID");
  TDeltaPacketWriter delta(page.Fields());
  for (const auto& row : page.Rows) {
    std::vector<TPacketValue> copy = row;
    // The copies get IDs 11 and 12, so they sort after the originals.
    copy[0] = TPacketValue::Int(row[0].Integer + 10);
    delta.AddInsert(Whole(copy));
  }
  const TApplied applied = ApplyUpdates(u"opvd", delta.Variant(), 0);
  ASSERT_EQ(applied.Hr, S_OK) << applied.Error;
  ASSERT_EQ(applied.ErrorCount, 0) << (applied.Errors.Rows.empty() ? "" : applied.Errors.Rows[0][4].Bytes);

  const TPage after = Read(u"SELECT * FROM A ORDER BY ID");
  ASSERT_EQ(after.Rows.size(), 4u);
  // Rows 0 and 1 are the originals and rows 2 and 3 their copies, compared field by field after
  // the ID.
  for (std::size_t r = 0; r < 2; ++r) {
    for (std::size_t f = 1; f < page.Fields().size(); ++f) {
      SCOPED_TRACE(page.Fields()[f].Name);
      const TPacketValue& was = after.Rows[r][f];
      const TPacketValue& copy = after.Rows[r + 2][f];
      EXPECT_EQ(copy.IsNull, was.IsNull);
      EXPECT_EQ(copy.Integer, was.Integer);
      EXPECT_EQ(copy.Real, was.Real);
      EXPECT_EQ(copy.Days, was.Days);
      EXPECT_EQ(copy.Ticks, was.Ticks);
      EXPECT_EQ(copy.Bytes, was.Bytes);
    }
  }
  // Only the filled record counts: in the record of nulls each comparison is NULL = NULL, which is
  // not true, so the expected count is 1 and not 2.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM A a JOIN A b ON b.ID = a.ID + 10 WHERE a.N = b.N AND a.DP = b.DP AND "
                   "a.TS = b.TS AND a.VC = b.VC AND a.TB = b.TB AND a.BB = b.BB AND a.OC = b.OC"),
            1);
}

TEST_F(ApplyUpdatesTest, ReadOnlyFieldsAreIgnoredAndMissingOriginalsReported) {
  // TWICE is computed, not stored, so the reader marks it read-only.
  const TPage page = Read(u"SELECT ID, NAME, ID * 2 AS TWICE FROM T ORDER BY ID");
  ASSERT_TRUE(page.Fields()[2].ReadOnly());
  TDeltaPacketWriter delta(page.Fields());
  // The 99 given for the read-only field is ignored rather than written.
  delta.AddInsert(Whole({TPacketValue::Int(6), TPacketValue::Text("six"), TPacketValue::Int(99)}));
  delta.AddDelete(Only(3, 1, TPacketValue::Text("one")));  // the key's original is missing
  const TApplied applied = ApplyUpdates(u"opvd", delta.Variant(), -1);
  ASSERT_EQ(applied.Hr, S_OK) << applied.Error;
  ASSERT_EQ(applied.ErrorCount, 1);
  EXPECT_EQ(applied.Errors.Rows[0][4].Bytes, "The original value of field ID is missing");
  // The three original records plus record 6; the delete without a key original removed nothing.
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T"), 4);
}

struct TRefusal {
  const char* Name;
  // A Statement that opens to no rows, or an empty one, leaves the slot in a state ApplyUpdates
  // must refuse.
  std::u16string Statement;  // opened on opvd first ("" leaves the slot as it is)
  std::function<TVariant(const std::vector<TPacketField>&)> Delta;
  std::string Message;  // the start of the error's description
};

// Unlike the packet tests' helper, flags default to 0 here: no key and not nullable.
TPacketField Named(std::string name, TFieldType type = TFieldType::Integer, std::uint8_t flags = 0) {
  TPacketField field;
  field.Name = std::move(name);
  field.Type = type;
  field.Flags = flags;
  return field;
}

// Every field is present in the delete's original record and every value is the integer 1.
TVariant DeleteOne(const std::vector<TPacketField>& fields) {
  TDeltaPacketWriter writer(fields);
  writer.AddDelete(TDeltaRecord{{}, std::vector<TPacketValue>(fields.size(), TPacketValue::Int(1))});
  return writer.Variant();
}

TEST_F(ApplyUpdatesTest, DeltasThatCannotBeAppliedAreRefusedWhole) {
  Exec("CREATE TABLE U (ID INTEGER, X INTEGER)");
  const std::u16string plain = u"SELECT ID, NAME, AMOUNT, NOTE FROM T";
  // Each case must fail before any change reaches the table, which the loop checks after each one.
  const std::vector<TRefusal> cases{
      {"unknown field", plain, [](auto&) { return DeleteOne({Named("ID"), Named("NOPE")}); },
       "Cannot apply updates to opvd: it has no field NOPE"},
      {"a name that looks like SQL", plain,
       [](auto&) { return DeleteOne({Named("ID\" = 1 OR \"ID")}); },
       "Cannot apply updates to opvd: it has no field ID\" = 1 OR \"ID"},
      {"a field named twice", plain, [](auto&) { return DeleteOne({Named("ID"), Named("ID")}); },
       "Cannot apply updates to opvd: the delta names field ID twice"},
      {"two tables", u"SELECT T.ID, U.X FROM T JOIN U ON U.ID = T.ID",
       [](auto&) { return DeleteOne({Named("ID")}); },
       "Cannot apply updates to opvd: its statement has no single origin table"},
      {"no table", u"SELECT 1 AS ID FROM RDB$DATABASE", [](auto&) { return DeleteOne({Named("ID")}); },
       "Cannot apply updates to opvd: its statement has no single origin table"},
      {"only blobs to find records by", plain,
       [](auto&) { return DeleteOne({Named("NOTE", TFieldType::TextBlob)}); },
       "Cannot apply updates to opvd: the delta has no field to find the records by"},
      {"a key that is an expression", u"SELECT ID, ID * 2 AS TWICE FROM T",
       [](auto&) { return DeleteOne({Named("TWICE", TFieldType::Integer, packet::kFieldKey)}); },
       "Cannot apply updates to opvd: key field TWICE is not a stored column of T"},
      {"a statement without rows", u"", [](auto&) { return DeleteOne({Named("ID")}); },
       "Cannot apply updates to opvd: its statement returns no rows"},
      {"bytes that are no packet", plain,
       [](auto&) {
         // Seven bytes stop before the header is complete.
         return packet::PacketVariant(std::string("SSDP\x01\x00\x02", 7), "");
       },
       "Invalid delta packet: the packet is shorter than its header"},
      {"rows instead of changes", plain,
       [](auto&) {
         // A well-formed data packet, whose kind is rows instead of changes.
         return packet::PacketVariant(packet::PacketPrefix(packet::TPacketKind::Data, 0, {Named("ID")}, 0), "");
       },
       "Invalid delta packet: the packet holds rows, not changes"},
      {"a change that runs past the end", plain,
       [](auto&) {
         std::string bytes = packet::TDeltaPacketWriter({Named("ID")}).Bytes();
         // Offset 12 is the header's row count, the same offset the corrupted-header cases in the
         // packet tests overwrite.
         bytes[12] = 1;  // one change, none there
         return packet::PacketVariant(bytes, "");
       },
       "Invalid delta packet: a value runs past the end of the packet"},
      {"not bytes at all", plain, [](auto&) { return TVariant(u"DELETE FROM T"); },
       "Invalid delta packet: the value is not a byte array"},
  };
  for (const TRefusal& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Statement.empty()) {
      // openqry on a statement that returns no rows gives "false" and leaves that statement on the
      // slot.
      EXPECT_EQ(Sql(u"openqry", u"UPDATE T SET AMOUNT = AMOUNT").AsBoolText(), "false");
    } else {
      Open(c.Statement);
    }
    // The lambdas ignore their argument, so an empty field list is passed.
    const TApplied applied = ApplyUpdates(u"opvd", c.Delta({}), -1);
    // A refusal comes back as an exception result, not as rows of the error packet.
    EXPECT_EQ(applied.Hr, DISP_E_EXCEPTION);
    EXPECT_EQ(applied.Error.substr(0, c.Message.size()), c.Message) << applied.Error;
    // Each refused delta leaves the table exactly as SetUp made it.
    EXPECT_EQ(Table(), FOriginal);
  }
  // A slot that never had a statement.
  const TApplied none = ApplyUpdates(u"opvd4", DeleteOne({Named("ID")}), -1);
  // opvd4 is never opened in this test, so its slot has no statement at all.
  EXPECT_EQ(none.Error, "Cannot apply updates to opvd4: it has no statement");
}

}  // namespace
}  // namespace ss::appserver
