// A database as long-standing sites keep them: default character set GBK,
// Chinese names of tables and columns, Chinese values, a few thousand rows.
// Such a site sets charset=GBK in database.conf (the engine keeps names in
// UTF-8 and refuses GBK bytes for them when the connection has no character
// set). The provider pages through it and applies a delta to it, and a
// backup and restore bring back every byte of every row.
#include <gtest/gtest.h>

#include <filesystem>

#include "appserver/db/fb/FbServices.h"
#include "appserver/provider/ProviderFixture.h"
#include "backup/BackupRunner.h"
#include "backup/BackupSettings.h"
#include "platform/text/Text.h"
#include "support/TempSysRoot.h"

namespace ss::backup {
namespace {

using namespace std::chrono_literals;
using appserver::testing::TApplied;
using appserver::testing::TPage;
using appserver::packet::TDeltaPacketWriter;
using appserver::packet::TDeltaRecord;
using appserver::packet::TPacketValue;

// Matches the 3000 rows the loop in SetUp inserts.
constexpr int kRows = 3000;

// The GBK tests check data, not the gauge, so positions are dropped.
class TNoProgress final : public IBackupProgress {
 public:
  void SetProgress(int) override {}
};

class LegacyGbkDatabaseTest : public appserver::testing::TProviderFixture {
 protected:
  void SetUp() override {
    TOperationLayerFixture::SetUp();  // the object is made once the settings are in
    // The credentials are set before Make so that the object connects with GBK from its first
    // attachment.
    UseCharSet("GBK");
    Exec("ALTER DATABASE SET DEFAULT CHARACTER SET GBK");
    Make();
    Run(u"CREATE TABLE \"库存\" (\"编号\" INTEGER NOT NULL PRIMARY KEY, \"名称\" VARCHAR(40), "
        u"\"备注\" BLOB SUB_TYPE 1, \"数量\" NUMERIC(12,2))");
    Run(u"EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 3000) DO BEGIN "
        u"INSERT INTO \"库存\" VALUES (:I, '零件' || :I, '第' || :I || '号的备注', :I * 0.5); I = I + 1; END END");
  }

  // charSet is captured by value, so the reader keeps it after this call returns; each Make after
  // the call uses these credentials.
  void UseCharSet(std::string charSet) {
    FSettings.ReadCredentials = [charSet] {
      appserver::TDatabaseCredentials credentials;
      credentials.Password = appserver::testing::kTestPassword;
      credentials.CharSet = charSet;
      return credentials;
    };
  }
  void Run(const std::u16string& sql) {
    // On failure the slot's last error is printed with the assertion.
    ASSERT_EQ(Sql(u"queryExec", sql).AsBoolText(), "true") << LastError(u"queryExec");
  }
  std::string LastError(const std::u16string& slot) {
    std::vector<com::TVariant> args;
    args.emplace_back(std::u16string_view(slot));
    const appserver::testing::TCallResult call = appserver::testing::Invoke(Dispatch(), u"lastError", std::move(args));
    // A result that is not a string gives "<not text>", so a failure message always has text.
    return call.Value.vt == com::VT_BSTR ? call.Value.ToUtf8() : "<not text>";
  }

  // Every value of every row, byte for byte, read on a connection of the
  // site's character set.
  std::string Dump() {
    auto connection = MakeConnection();
    // Without GBK on this connection the Chinese names in the query would be refused.
    connection->Params().SetValue("ServerCharSet", "GBK");
    appserver::TSQLQuery query(*connection);
    // The query text is turned into code page 936 bytes to match the connection's character set.
    query.SetSQL(text::Utf16ToCodePage(u"SELECT * FROM \"库存\" ORDER BY 1", 936));
    query.Open();
    std::string dump;
    for (; !query.Eof(); query.Next()) {
      for (const appserver::TSQLValue& value : query.Row())
        dump += std::to_string(value.IsNull) + '/' + std::to_string(value.Integer) + '/' + value.Bytes + '|';
      dump += '\n';
    }
    return dump;
  }

  TBackupRunnerSettings RunnerSettings() {
    // Writes the backups folder into the stored settings on every call, so the runner made from
    // these settings finds it.
    TBackupSettings(ProgramFolderPath()).WriteFolder(FFolder / "backups");
    TBackupRunnerSettings settings;
    settings.ProgramFolder = ProgramFolderPath();
    settings.ReadCredentials = FSettings.ReadCredentials;
    settings.MakeServices = [](const appserver::TDatabaseCredentials& credentials) {
      return std::make_unique<appserver::fb::TFbServices>(credentials.UserName, credentials.Password);
    };
    // A fixed day of 2024-03-15, so the restore of "240315" finds the file the backup wrote.
    settings.Clock = [] {
      TLocalTime now;
      now.Year = 2024;
      now.Month = 3;
      now.Day = 15;
      now.Hour = 18;
      return now;
    };
    settings.RestoreGrace = 300ms;
    settings.CloseDelay = 1ms;
    settings.Wait = [this](std::chrono::milliseconds duration) { ServeUntil([] { return false; }, duration); };
    return settings;
  }

  testing::TTempSysRoot FRoot;
  TNoProgress FProgress;
};

TEST_F(LegacyGbkDatabaseTest, WithoutACharacterSetTheChineseNamesAreRefused) {
  // The old object goes first, so the one Make creates next uses the credentials without a
  // character set.
  FObject.Reset();
  UseCharSet("");
  Make();
  EXPECT_EQ(Sql(u"openqry", u"SELECT \"名称\" FROM \"库存\"").AsBoolText(), "false");
  EXPECT_NE(LastError(u"openqry").find("Malformed string"), std::string::npos) << LastError(u"openqry");
}

TEST_F(LegacyGbkDatabaseTest, ProviderPagesThroughItAndAppliesADelta) {
  Open(u"SELECT \"编号\", \"名称\", \"备注\", \"数量\" FROM \"库存\" ORDER BY 1");
  std::vector<TPage> pages;
  // The rows must arrive across at least five pages, and the field names come back as the Chinese
  // column names.
  const auto rows = FetchAll(u"opvd", 700, pages);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRows));
  EXPECT_GE(pages.size(), 5u);
  ASSERT_EQ(pages[0].Fields().size(), 4u);
  EXPECT_EQ(pages[0].Fields()[0].Name, "编号");
  EXPECT_EQ(pages[0].Fields()[1].Name, "名称");
  EXPECT_EQ(pages[0].Fields()[2].Name, "备注");
  // Ordered by the key from 1, so index 1233 holds the row with key 1234.
  EXPECT_EQ(rows[1233][0].Integer, 1234);
  EXPECT_EQ(rows[1233][1].Bytes, "零件1234");
  EXPECT_EQ(rows[1233][2].Bytes, "第1234号的备注");

  Open(u"SELECT \"编号\", \"名称\", \"备注\", \"数量\" FROM \"库存\" WHERE \"编号\" <= 2 ORDER BY 1");
  const TPage page = GetRecords(u"opvd", -1, appserver::packet::kGetMetadata);
  ASSERT_EQ(page.Hr, com::S_OK) << page.Error;
  ASSERT_EQ(page.Rows.size(), 2u);
  ASSERT_TRUE(page.Fields()[0].Key());
  TDeltaPacketWriter delta(page.Fields());
  // The flags pick the fields the new record changes: name and note are set, the key and the
  // quantity are left as they are.
  delta.AddModify(TDeltaRecord{{}, page.Rows[0]},
                  TDeltaRecord{{false, true, true, false}, {{}, TPacketValue::Text("螺栓"), TPacketValue::Text("改过"), {}}});
  delta.AddDelete(TDeltaRecord{{}, page.Rows[1]});
  delta.AddInsert(TDeltaRecord{{}, {TPacketValue::Int(3001), TPacketValue::Text("新零件"), TPacketValue::Text("新的备注"),
                                     TPacketValue::Int(7)}});
  const TApplied applied = ApplyUpdates(u"opvd", delta.Variant(), 0);
  ASSERT_EQ(applied.Hr, com::S_OK) << applied.Error;
  EXPECT_EQ(applied.ErrorCount, 0) << (applied.Errors.Rows.empty() ? "" : applied.Errors.Rows[0][4].Bytes);

  Open(u"SELECT \"编号\", \"名称\", \"备注\" FROM \"库存\" WHERE \"编号\" IN (1, 2, 3001) ORDER BY 1");
  const TPage after = GetRecords(u"opvd", -1);
  // Key 2 was deleted, so only keys 1 and 3001 come back.
  ASSERT_EQ(after.Rows.size(), 2u);
  EXPECT_EQ(after.Rows[0][1].Bytes, "螺栓");
  EXPECT_EQ(after.Rows[0][2].Bytes, "改过");
  EXPECT_EQ(after.Rows[1][0].Integer, 3001);
  EXPECT_EQ(after.Rows[1][1].Bytes, "新零件");
  EXPECT_EQ(after.Rows[1][2].Bytes, "新的备注");
}

TEST_F(LegacyGbkDatabaseTest, BackupAndRestoreBringBackEveryByte) {
  const std::string before = Dump();
  // The dump holds GBK bytes, so the note of row 2999 is looked for in code page 936.
  ASSERT_NE(before.find(text::Utf16ToCodePage(u"第2999号的备注", 936)), std::string::npos);
  TBackupRunner(RunnerSettings(), FProgress).RunBackup();
  Run(u"DELETE FROM \"库存\" WHERE \"编号\" > 10");
  Run(u"UPDATE \"库存\" SET \"名称\" = '改过'");
  ASSERT_NE(Dump(), before);
  // The object is released first, so none of its attachments is left on the database while the
  // restore runs.
  FObject.Reset();
  TBackupRunner(RunnerSettings(), FProgress).RunRestore("240315");
  EXPECT_TRUE(Dump() == before);  // not EXPECT_EQ: the dump is large
  // A new object on the restored database reads the name exactly as it was before the changes.
  Make();
  Open(u"SELECT \"名称\" FROM \"库存\" WHERE \"编号\" = 3000");
  const TPage page = GetRecords(u"opvd", -1);
  ASSERT_EQ(page.Rows.size(), 1u);
  EXPECT_EQ(page.Rows[0][0].Bytes, "零件3000");
}

}  // namespace
}  // namespace ss::backup
