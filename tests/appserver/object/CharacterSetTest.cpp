// Text in every column character set the engine offers, through the
// object's slots: a literal in queryExec, read back through openqry and in
// the rows of data packets (AS_GetRecords); the same text written by a delta
// (AS_ApplyUpdates binds it as a parameter of the provider's statements) and
// read back; and the engine's message in lastError when the statement fails.
// Once with the connection as the site connection is set up (no character
// set: text goes to the engine as bytes of the ANSI code page, 936), once
// with charset=UTF8 in the database settings.
#include <gtest/gtest.h>

#include <string>

#include "appserver/provider/ProviderFixture.h"
#include "platform/text/Text.h"

namespace ss::appserver {
namespace {

using namespace com;
using packet::TDeltaPacketWriter;
using packet::TDeltaRecord;
using packet::TPacketField;
using packet::TPacketValue;
using testing::TApplied;
using testing::TCallResult;
using testing::TPage;

struct TCharSetCase {
  const char* Name;
  const char* Column;   // the column's type; "" after the database's default set became GBK
  const char* Text;     // what the client writes in the literal (UTF-8 here)
  // What reads back with no connection character set; nullptr: the engine
  // refuses the literal and nothing is stored.
  const char* ReadBackPlain;
  // The same with charset=UTF8.
  const char* ReadBackUtf8;
  // The engine's message when it refuses the literal.
  const char* Refusal = "Malformed string";
  // A delta carries the text as UTF-8 and the server writes it in the
  // column's own code page, either setting: it stores Text unless the column
  // cannot hold it (then the change is refused, nothing kept).
  bool DeltaFits = true;
};

const TCharSetCase kCases[] = {
    // Under charset=UTF8 the column keeps the UTF-8 bytes written to it and
    // reads them back in the connection's set.
    {"None", "VARCHAR(20)", "中文", "中文", "中文"},
    {"Gbk", "VARCHAR(20) CHARACTER SET GBK", "中文", "中文", "中文"},
    {"Gb2312", "VARCHAR(20) CHARACTER SET GB_2312", "中文", "中文", "中文"},
    // GBK bytes are no UTF-8: the engine refuses them ("Malformed string").
    {"Utf8", "VARCHAR(20) CHARACTER SET UTF8", "中文", nullptr, "中文"},
    {"Utf8Ascii", "VARCHAR(20) CHARACTER SET UTF8", "plain", "plain", "plain"},
    // The code page's bytes of é (A8 A6) are taken as two WIN1252 / Latin-1
    // characters: the literal's rule, documented in docs/appserver.md.
    {"Win1252", "VARCHAR(20) CHARACTER SET WIN1252", "café", "caf¨¦", "café"},
    {"Iso8859_1", "VARCHAR(20) CHARACTER SET ISO8859_1", "café", "caf¨¦", "café"},
    {"DefaultGbk", "", "中文", "中文", "中文"},
    {"TextBlobGbk", "BLOB SUB_TYPE 1 CHARACTER SET GBK", "中文", "中文", "中文"},
    {"TextBlobUtf8", "BLOB SUB_TYPE 1 CHARACTER SET UTF8", "中文", nullptr, "中文"},
    // GBK bytes are read as four WIN1252 characters; from UTF-8 the engine
    // finds no WIN1252 characters for them and refuses.
    {"Win1252Chinese", "VARCHAR(20) CHARACTER SET WIN1252", "中文", "ÖÐÎÄ", nullptr,
     "Cannot transliterate character between character sets", false},
};

class CharacterSetTest : public testing::TProviderFixture,
                         public ::testing::WithParamInterface<std::tuple<TCharSetCase, bool>> {
 protected:
  void SetUp() override {
    TOperationLayerFixture::SetUp();  // made by each test, once the settings are in
    const bool utf8 = std::get<1>(GetParam());
    FSettings.ReadCredentials = [utf8] {
      TDatabaseCredentials credentials;
      credentials.Password = testing::kTestPassword;
      if (utf8) credentials.CharSet = "UTF8";
      return credentials;
    };
  }
  const TCharSetCase& Case() const { return std::get<0>(GetParam()); }
  bool Utf8() const { return std::get<1>(GetParam()); }

  bool Run(const std::u16string& operation, const std::string& sql) {
    const TCallResult call = Sql(operation, text::Utf8ToUtf16(sql));
    EXPECT_EQ(call.Hr, S_OK) << call.Description();
    return call.Value.vt == VT_BOOL && call.Value.boolVal != 0;
  }
  std::string LastError(const std::u16string& slot) {
    std::vector<TVariant> args;
    args.emplace_back(std::u16string_view(slot));
    const TCallResult call = testing::Invoke(Dispatch(), u"lastError", std::move(args));
    return call.Value.vt == VT_BSTR ? call.Value.ToUtf8() : "<not text>";
  }
  // Table G with the case's column V (after the database's default set
  // became GBK for an empty column type).
  void CreateTable() {
    if (*Case().Column == '\0') {
      ASSERT_TRUE(Run(u"queryExec", "ALTER DATABASE SET DEFAULT CHARACTER SET GBK"));
    }
    const std::string column = *Case().Column == '\0' ? "VARCHAR(20)" : Case().Column;
    ASSERT_TRUE(Run(u"queryExec", "CREATE TABLE G (ID INTEGER NOT NULL PRIMARY KEY, V " + column + ")"))
        << LastError(u"queryExec");
  }
  // Column V of the rows of a data packet of the open slot, as text.
  std::vector<std::string> PacketRows(TPage& page, std::size_t column) {
    page = GetRecords(u"opvd", -1, packet::kGetMetadata);
    EXPECT_EQ(page.Hr, S_OK) << page.Error;
    std::vector<std::string> rows;
    for (const auto& row : page.Rows) rows.emplace_back(row[column].Bytes);
    return rows;
  }
  // The first column of the open slot's rows, as text.
  std::vector<std::string> Rows() {
    TSQLQuery& slot = Slot(u"opvd");
    std::vector<std::string> rows;
    for (; !slot.Eof(); slot.Next()) {
      const TVariant value = slot.Value(0).AsVariant(slot.Fields()[0]);
      rows.push_back(value.vt == VT_BSTR ? value.ToUtf8() : "<not text>");
    }
    return rows;
  }
};

TEST_P(CharacterSetTest, LiteralsStoreAndReadBack) {
  Make();
  CreateTable();
  const char* expected = Utf8() ? Case().ReadBackUtf8 : Case().ReadBackPlain;
  const bool stored = Run(u"queryExec", std::string("INSERT INTO G VALUES (1, '") + Case().Text + "')");
  EXPECT_EQ(stored, expected != nullptr) << LastError(u"queryExec");
  if (!stored) {
    EXPECT_NE(LastError(u"queryExec").find(Case().Refusal), std::string::npos) << LastError(u"queryExec");
  }
  const std::vector<std::string> kept = expected == nullptr ? std::vector<std::string>{}  // nothing half-converted
                                                            : std::vector<std::string>{expected};
  ASSERT_TRUE(Run(u"openqry", "SELECT V FROM G"));
  EXPECT_EQ(Rows(), kept);
  // The rows of a data packet carry the same text.
  ASSERT_TRUE(Run(u"openqry", "SELECT V FROM G"));
  TPage page;
  EXPECT_EQ(PacketRows(page, 0), kept);
  // The same literal in a condition is taken the same way: it finds the row.
  ASSERT_TRUE(Run(u"openqry", std::string("SELECT ID FROM G WHERE V = '") + Case().Text + "'"));
  EXPECT_EQ(Slot(u"opvd").Eof(), expected == nullptr);
}

// A delta inserts the text and then changes it (the change finds its row by
// all original values, so the text is a parameter of the condition too);
// the rows of the next packet carry what was written.
TEST_P(CharacterSetTest, DeltasStoreAndPacketsReadBack) {
  Make();
  CreateTable();
  ASSERT_TRUE(Run(u"openqry", "SELECT ID, V FROM G"));
  TPage page;
  ASSERT_TRUE(PacketRows(page, 1).empty());
  std::vector<TPacketField> fields = page.Fields();
  for (TPacketField& field : fields) field.Flags &= static_cast<std::uint8_t>(~packet::kFieldKey);
  const std::string text = Case().Text;
  const bool blob = std::string_view(Case().Column).find("BLOB") != std::string_view::npos;

  TDeltaPacketWriter insert(fields);
  insert.AddInsert(TDeltaRecord{{}, {TPacketValue::Int(1), TPacketValue::Text(text)}});
  const TApplied inserted = ApplyUpdates(u"opvd", insert.Variant(), 0);
  ASSERT_EQ(inserted.Hr, S_OK) << inserted.Error;
  ASSERT_TRUE(Run(u"openqry", "SELECT ID, V FROM G"));
  if (!Case().DeltaFits) {
    EXPECT_EQ(inserted.ErrorCount, 1);
    ASSERT_EQ(inserted.Errors.Rows.size(), 1u);
    // With charset=UTF8 the engine takes the text as UTF-8 and refuses it
    // itself; without, the server finds it cannot write it in the column's
    // code page.
    EXPECT_NE(inserted.Errors.Rows[0][4].Bytes.find(Utf8() ? Case().Refusal
                                                           : "cannot be held in the character set of its column"),
              std::string_view::npos)
        << inserted.Errors.Rows[0][4].Bytes;
    EXPECT_TRUE(PacketRows(page, 1).empty());  // nothing half-converted was kept
    return;
  }
  EXPECT_EQ(inserted.ErrorCount, 0) << (inserted.Errors.Rows.empty() ? "" : inserted.Errors.Rows[0][4].Bytes);
  ASSERT_EQ(PacketRows(page, 1), std::vector<std::string>{text});

  const std::string twice = text + text;
  TDeltaPacketWriter modify(fields);
  modify.AddModify(TDeltaRecord{{}, page.Rows[0]},
                   TDeltaRecord{{false, true}, {TPacketValue(), TPacketValue::Text(twice)}});
  const TApplied modified = ApplyUpdates(u"opvd", modify.Variant(), 0);
  ASSERT_EQ(modified.Hr, S_OK) << modified.Error;
  EXPECT_EQ(modified.ErrorCount, 0) << (modified.Errors.Rows.empty() ? "" : modified.Errors.Rows[0][4].Bytes);
  ASSERT_TRUE(Run(u"openqry", "SELECT V FROM G"));
  EXPECT_EQ(Rows(), std::vector<std::string>{twice});
  // A literal finds what the delta wrote where the literal's rule reads the
  // text as the client meant it.
  const char* literal = Utf8() ? Case().ReadBackUtf8 : Case().ReadBackPlain;
  if (!blob && literal != nullptr) {
    ASSERT_TRUE(Run(u"openqry", "SELECT ID FROM G WHERE V = '" + twice + "'"));
    EXPECT_EQ(Slot(u"opvd").Eof(), std::string(literal) != text);
  }
}

// The engine's message names what the client wrote, in the client's text.
// Names are kept in UTF-8 by the engine: without a connection character set
// the code page's bytes of a non-ASCII name are refused as they are.
TEST_P(CharacterSetTest, MessagesCarryNonAsciiNames) {
  Make();
  EXPECT_FALSE(Run(u"openqry", "SELECT * FROM \"不存在的表\""));
  EXPECT_NE(LastError(u"openqry").find(Utf8() ? "不存在的表" : "Malformed string"), std::string::npos)
      << LastError(u"openqry");
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<TCharSetCase, bool>>& info) {
  return std::string(std::get<0>(info.param).Name) + (std::get<1>(info.param) ? "_CharsetUtf8" : "_NoCharset");
}

INSTANTIATE_TEST_SUITE_P(Matrix, CharacterSetTest, ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()),
                         CaseName);

}  // namespace
}  // namespace ss::appserver
