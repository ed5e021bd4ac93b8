// Text in every column character set the engine offers, through the
// object's slots: a literal in queryExec, read back through openqry, and the
// engine's message in lastError when the statement fails. Once with the
// connection as the site connection is set up (no character set: text goes
// to the engine as bytes of the ANSI code page, 936), once with charset=UTF8
// in the database settings.
#include <gtest/gtest.h>

#include <string>

#include "appserver/object/OperationLayerFixture.h"
#include "platform/text/Text.h"

namespace ss::appserver {
namespace {

using namespace com;
using testing::TCallResult;

struct TCharSetCase {
  const char* Name;
  const char* Column;   // the column's type; "" after the database's default set became GBK
  const char* Text;     // what the client writes in the literal (UTF-8 here)
  // What reads back with no connection character set; nullptr: the engine
  // refuses the literal and nothing is stored.
  const char* ReadBackPlain;
  // The same with charset=UTF8.
  const char* ReadBackUtf8;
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
};

class CharacterSetTest : public testing::TOperationLayerFixture,
                         public ::testing::WithParamInterface<std::tuple<TCharSetCase, bool>> {
 protected:
  void SetUp() override {
    TOperationLayerFixture::SetUp();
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
  if (*Case().Column == '\0') {
    ASSERT_TRUE(Run(u"queryExec", "ALTER DATABASE SET DEFAULT CHARACTER SET GBK"));
  }
  const std::string column = *Case().Column == '\0' ? "VARCHAR(20)" : Case().Column;
  ASSERT_TRUE(Run(u"queryExec", "CREATE TABLE G (ID INTEGER NOT NULL PRIMARY KEY, V " + column + ")"))
      << LastError(u"queryExec");
  const char* expected = Utf8() ? Case().ReadBackUtf8 : Case().ReadBackPlain;
  const bool stored = Run(u"queryExec", std::string("INSERT INTO G VALUES (1, '") + Case().Text + "')");
  EXPECT_EQ(stored, expected != nullptr) << LastError(u"queryExec");
  if (!stored) {
    EXPECT_NE(LastError(u"queryExec").find("Malformed string"), std::string::npos);
  }
  ASSERT_TRUE(Run(u"openqry", "SELECT V FROM G"));
  if (expected == nullptr) {
    EXPECT_TRUE(Rows().empty());  // nothing half-converted was kept
  } else {
    EXPECT_EQ(Rows(), std::vector<std::string>{expected});
  }
  // The same literal in a condition is taken the same way: it finds the row.
  ASSERT_TRUE(Run(u"openqry", std::string("SELECT ID FROM G WHERE V = '") + Case().Text + "'"));
  EXPECT_EQ(Slot(u"opvd").Eof(), expected == nullptr);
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
