// A restore while the server serves and holds the site database open: right
// after a burst of client sessions, the restore goes through, the server's
// hold lets go for it and comes back after it, and the next session works
// on the restored data.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "appserver/SocketServerFixture.h"
#include "backup/BackupRunner.h"
#include "backup/BackupSettings.h"
#include "protocol/AppServerName.h"

namespace ss::backup {
namespace {

using namespace std::chrono_literals;
using client::TConnection;
using client::TObject;

constexpr const char* kProgId = protocol::kAppServerProgId;
constexpr int kBurstClients = 4;
constexpr int kSessionsPerClient = 10;

class TGauge final : public IBackupProgress {
 public:
  void SetProgress(int) override {}
};

class RestoreWhileServingTest : public appserver::testing::TSocketServerFixture {
 protected:
  void SetUp() override {
    TSocketServerFixture::SetUp();
    Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY)");
    Exec("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 500) DO BEGIN "
         "INSERT INTO T VALUES (:I); I = I + 1; END END");
    TBackupSettings(ProgramFolderPath()).WriteFolder(FFolder / "backups");
    FNow.Year = 2024;
    FNow.Month = 3;
    FNow.Day = 15;
  }

  TBackupRunnerSettings RunnerSettings() {
    TBackupRunnerSettings settings;
    settings.ProgramFolder = ProgramFolderPath();
    settings.ReadCredentials = FSettings.ReadCredentials;
    settings.Clock = [this] { return FNow; };
    settings.RestoreGrace = 300ms;  // longer than the objects' watch interval here (30 ms)
    settings.CloseDelay = 1ms;
    // The run blocks the main thread, as the console's does; the queue is
    // served meanwhile only so that a fault shows as a failure, not a hang.
    settings.Wait = [](std::chrono::milliseconds duration) { ServeWhile([] { return false; }, duration); };
    return settings;
  }

  // One session as socketclient makes it: connect, create, a statement,
  // release, close.
  void Session() {
    TConnection connection("127.0.0.1", Port());
    TObject layer = connection.Create(kProgId);
    EXPECT_TRUE(layer.Call("openqry", {u"SELECT COUNT(*) FROM T"}).ToBool());
    layer.Release();
  }

  TLocalTime FNow;
  TGauge FGauge;
};

TEST_F(RestoreWhileServingTest, RestoreRightAfterABurstOfSessions) {
  StartServing();
  const appserver::TSiteDatabaseHold* hold = FServer->SiteDatabaseHold();
  ASSERT_NE(hold, nullptr);
  ASSERT_TRUE(ServeWhile([&] { return hold->Holding(); }, 10s)) << hold->LastError();
  TBackupRunner(RunnerSettings(), FGauge).RunBackup();
  Exec("DELETE FROM T WHERE ID > 10");

  {
    std::vector<std::unique_ptr<TClient>> burst;
    for (int i = 0; i < kBurstClients; ++i) {
      burst.push_back(std::make_unique<TClient>(*this, [this](TConnection&) {
        for (int session = 0; session < kSessionsPerClient; ++session) Session();
      }));
    }
    for (auto& client : burst) client->Join(60s);
  }
  EXPECT_EQ(HoldAttachments(), 1);  // still held when the restore begins

  TBackupRunner(RunnerSettings(), FGauge).RunRestore("240315");
  EXPECT_EQ(appserver::RestoreInProgress.load(), 0);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T"), 500);
  EXPECT_EQ(Scalar("SELECT MON$PAGE_SIZE FROM MON$DATABASE"), 4096);  // the restored file is in place

  // The hold is back on the restored database, and sessions go on.
  EXPECT_TRUE(ServeWhile([&] { return hold->Holding(); }, 10s)) << hold->LastError();
  EXPECT_EQ(HoldAttachments(), 1);
  RunClient([this](TConnection&) { Session(); });
  EXPECT_TRUE(ServeWhile([&] { return ObjectAttachments() == 0; }, 10s));
  EXPECT_EQ(FReports->ErrorsSoFar().size(), 0u);
  EXPECT_EQ(FBoxes->BoxesSoFar().size(), 0u);
}

}  // namespace
}  // namespace ss::backup
