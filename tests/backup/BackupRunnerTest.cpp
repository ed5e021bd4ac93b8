// The backup runner against real embedded databases: backups into the
// stored folder, restores that bring the data back or fail and change
// nothing, the restore flag around the work, the housekeeping after a
// backup, and the daily backup's report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "appserver/db/fb/FbServices.h"
#include "appserver/object/OperationLayerFixture.h"
#include "backup/BackupClock.h"
#include "backup/BackupFolder.h"
#include "backup/BackupRunner.h"
#include "backup/BackupSettings.h"
#include "platform/base/Errors.h"
#include "platform/text/Text.h"
#include "support/TempSysRoot.h"

namespace ss::backup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Keeps every position the runner reports, in order, so a test can check that the gauge starts at
// 0, never goes back and ends at kGaugeFull.
class TGauge final : public IBackupProgress {
 public:
  void SetProgress(int position) override { Positions.push_back(position); }
  std::vector<int> Positions;
};

// The engine's services, noting the restore flag as each call begins.
class TFlagNotingServices final : public appserver::IDatabaseServices {
 public:
  // Holds only a reference to the log, so the log (the fixture's FCalls) must outlive this object;
  // every call is noted first and then handed to the wrapped services unchanged.
  TFlagNotingServices(std::unique_ptr<appserver::IDatabaseServices> inner, std::vector<std::string>& log)
      : FInner(std::move(inner)), FLog(log) {}
  void Backup(const std::string& database, const std::string& file, const appserver::TServiceOutput& out) override {
    Note("Backup");
    FInner->Backup(database, file, out);
  }
  void Restore(const std::string& file, const std::string& database, const appserver::TServiceOutput& out) override {
    Note("Restore");
    FInner->Restore(file, database, out);
  }
  void ShutDown(const std::string& database) override {
    Note("ShutDown");
    FInner->ShutDown(database);
  }
  void BringOnline(const std::string& database) override {
    Note("BringOnline");
    FInner->BringOnline(database);
  }

 private:
  // Each entry reads "<call> flag=<n>", with n the value of RestoreInProgress as the call begins,
  // before the engine does anything; a restore under the flag gives "Restore flag=1".
  void Note(const char* call) { FLog.push_back(std::string(call) + " flag=" + std::to_string(appserver::RestoreInProgress.load())); }
  std::unique_ptr<appserver::IDatabaseServices> FInner;
  std::vector<std::string>& FLog;
};

// Standard input reads end of file while the object lives.
class TNoStandardInput {
 public:
  // Descriptor 0 is duplicated first so that the original standard input can be put back;
  // /dev/null then takes descriptor 0, and its own descriptor is closed so that only descriptor 0
  // refers to it.
  TNoStandardInput() : FSaved(::dup(0)) {
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::close(null);
  }
  // Puts the saved descriptor back on 0 and closes the copy, so standard input is as it was once
  // the scope ends.
  ~TNoStandardInput() {
    ::dup2(FSaved, 0);
    ::close(FSaved);
  }
  // A copy would restore and close the same saved descriptor a second time, so copying is ruled
  // out.
  TNoStandardInput(const TNoStandardInput&) = delete;
  TNoStandardInput& operator=(const TNoStandardInput&) = delete;

 private:
  int FSaved;
};

class BackupRunnerTest : public appserver::testing::TOperationLayerFixture {
 protected:
  // T gets two hand-made rows (the second all NULL apart from a negative fraction) and a loop of
  // generated ones, and the clock is fixed at 2024-03-15 18:10, the day the tests expect as
  // 240315.gbk.
  void SetUp() override {
    TOperationLayerFixture::SetUp();
    Exec("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, S VARCHAR(40), N NUMERIC(12,3), D TIMESTAMP, "
         "B BLOB SUB_TYPE 1)");
    Exec("INSERT INTO T SELECT 1, 'first', 1.5, TIMESTAMP '2024-03-15 10:20:30', 'blob one' FROM RDB$DATABASE");
    Exec("INSERT INTO T SELECT 2, NULL, -0.001, NULL, NULL FROM RDB$DATABASE");
    // WHILE (I < 2000) stops after 1999, so the loop adds rows 3 to 1999; with the two rows above
    // T holds 1999 rows, the count the restore tests check.
    Exec("EXECUTE BLOCK AS DECLARE I INTEGER = 3; BEGIN WHILE (I < 2000) DO BEGIN "
         "INSERT INTO T VALUES (:I, 'row ' || :I, :I * 0.25, DATEADD(:I MINUTE TO TIMESTAMP '2024-01-01'), "
         "'text ' || :I); I = I + 1; END END");
    FNow.Year = 2024;
    FNow.Month = 3;
    FNow.Day = 15;
    FNow.Hour = 18;
    FNow.Minute = 10;
    FBackups = FFolder / "backups";
    // The runner reads this stored folder when it is made, so the folder is written before any
    // runner exists.
    StoreFolder(FBackups);
  }

  void StoreFolder(const std::string& folder) { TBackupSettings(ProgramFolderPath()).WriteFolder(folder); }

  // Fresh settings on each call: the services are wrapped so that every engine call lands in
  // FCalls, and the clock reads FNow when asked, so a test can move FNow between making a runner
  // and running it.
  TBackupRunnerSettings RunnerSettings() {
    TBackupRunnerSettings settings;
    settings.ProgramFolder = ProgramFolderPath();
    settings.ReadCredentials = FSettings.ReadCredentials;
    settings.MakeServices = [this](const appserver::TDatabaseCredentials& credentials) {
      return std::make_unique<TFlagNotingServices>(
          std::make_unique<appserver::fb::TFbServices>(credentials.UserName, credentials.Password), FCalls);
    };
    settings.Clock = [this] { return FNow; };
    // Longer than the objects' watch interval of these tests (30 ms).
    settings.RestoreGrace = 300ms;
    settings.CloseDelay = 1ms;
    // The objects of the test live on this thread: their watch ticks while
    // the run waits.
    settings.Wait = [this](std::chrono::milliseconds duration) { ServeUntil([] { return false; }, duration); };
    return settings;
  }
  // Each helper makes a new runner, so the file name follows FNow as it is at the time of the
  // call.
  std::string Backup() { return TBackupRunner(RunnerSettings(), FGauge).RunBackup().File; }
  std::string Restore(const std::string& day) { return TBackupRunner(RunnerSettings(), FGauge).RunRestore(day); }
  // Returns the message of the EError the restore throws; a restore that returns normally is
  // recorded as a test failure and gives an empty message, and exceptions of other types pass
  // through.
  std::string RestoreFailure(const std::string& day) {
    try {
      Restore(day);
    } catch (const EError& error) {
      return error.what();
    }
    ADD_FAILURE() << "the restore of " << day << " did not fail";
    return {};
  }

  // Every value of every row, byte for byte.
  std::string Dump() {
    auto connection = MakeConnection();
    appserver::TSQLQuery query(*connection);
    query.SetSQL("SELECT ID, S, N, D, B FROM T ORDER BY ID");
    query.Open();
    std::string dump;
    for (; !query.Eof(); query.Next()) {
      for (const appserver::TSQLValue& value : query.Row()) {
        char number[128];
        // Per value: the null flag, integer, ticks and days, then the raw bytes, each value closed
        // by '|' and each row by a newline, so any change to any column of any row changes the
        // string.
        std::snprintf(number, sizeof number, "%d/%lld/%u/%d|", value.IsNull ? 1 : 0,
                      static_cast<long long>(value.Integer), value.Ticks, value.Days);
        dump += number + value.Bytes + '|';
      }
      dump += '\n';
    }
    return dump;
  }
  // The staging file sits beside the database with ".restoring" appended; every restore test
  // checks that it is gone afterwards, whether the restore worked or failed.
  std::string Staging() const { return DatabasePath() + ".restoring"; }

  // A temporary machine root; the service-state default folder is expected below it.
  testing::TTempSysRoot FRoot;
  TLocalTime FNow;
  std::string FBackups;
  TGauge FGauge;
  // The engine calls noted by the wrapped services, in order, across every runner made in one
  // test.
  std::vector<std::string> FCalls;
};

TEST_F(BackupRunnerTest, BackupWritesTheDaysFileIntoTheStoredFolder) {
  TBackupRunner runner(RunnerSettings(), FGauge);
  EXPECT_EQ(runner.BackupFolder(), FBackups);
  EXPECT_EQ(runner.BackupFileName(), "240315.gbk");
  EXPECT_TRUE(fs::is_directory(FBackups));  // made when the runner was created
  const TBackupOutcome outcome = runner.RunBackup();
  EXPECT_EQ(outcome.File, FBackups + "/240315.gbk");
  EXPECT_GT(fs::file_size(FBackups + "/240315.gbk"), 0u);
  EXPECT_EQ(outcome.Size, fs::file_size(FBackups + "/240315.gbk"));
  // The folder held only this one backup, so nothing was removed and one is kept.
  EXPECT_EQ(outcome.Housekeeping.Removed, std::nullopt);
  EXPECT_EQ(outcome.Housekeeping.Kept, 1u);
  EXPECT_FALSE(runner.DefaultFolder());
  // The gauge starts at 0, moves with the engine's report and ends full.
  ASSERT_GE(FGauge.Positions.size(), 3u);
  EXPECT_EQ(FGauge.Positions.front(), 0);
  EXPECT_EQ(FGauge.Positions.back(), kGaugeFull);
  EXPECT_TRUE(std::is_sorted(FGauge.Positions.begin(), FGauge.Positions.end()));
  // Only the backup reaches the engine, and it does so with the flag down.
  EXPECT_EQ(FCalls, (std::vector<std::string>{"Backup flag=0"}));
}

TEST_F(BackupRunnerTest, BackupFileNameIsFixedWhenTheRunnerIsMade) {
  FNow.Year = 2023;
  FNow.Month = 12;
  FNow.Day = 31;
  FNow.Hour = 23;
  FNow.Minute = 59;
  TBackupRunner runner(RunnerSettings(), FGauge);
  FNow.Year = 2024;
  FNow.Month = 1;
  FNow.Day = 1;
  EXPECT_EQ(runner.RunBackup().File, FBackups + "/231231.gbk");
  FNow.Minute = 1;
  EXPECT_EQ(Backup(), FBackups + "/240101.gbk");
}

TEST_F(BackupRunnerTest, RestoreBringsBackRowsDeletedAfterTheBackup) {
  const std::string before = Dump();
  Backup();
  // Rows 1 to 999 go and every remaining S changes, so the dump differs in both rows and values.
  Exec("DELETE FROM T WHERE ID < 1000");
  Exec("UPDATE T SET S = 'changed'");
  ASSERT_NE(Dump(), before);
  EXPECT_EQ(Restore("240315"), FBackups + "/240315.gbk");
  // EXPECT_TRUE on == keeps a failure from printing both large dumps.
  EXPECT_TRUE(Dump() == before);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM T"), 1999);
  // The page size shows that the database now in use is the file the restore produced.
  EXPECT_EQ(Scalar("SELECT MON$PAGE_SIZE FROM MON$DATABASE"), 4096);
  EXPECT_FALSE(fs::exists(Staging()));
  EXPECT_EQ(appserver::RestoreInProgress.load(), 0);
  // The flag is up while the engine works and the old file makes way.
  EXPECT_EQ(FCalls, (std::vector<std::string>{"Backup flag=0", "Restore flag=1", "ShutDown flag=1"}));
  EXPECT_EQ(FGauge.Positions.back(), kGaugeFull);
}

// Only 240315.gbk exists, so a restore of 240314 has no file; the message must name that file and
// the cause.
TEST_F(BackupRunnerTest, RestoreOfADayWithoutFileFailsAndChangesNothing) {
  Backup();
  Exec("DELETE FROM T WHERE ID = 1");
  const std::string before = Dump();
  const std::string message = RestoreFailure("240314");
  EXPECT_NE(message.find("240314.gbk"), std::string::npos) << message;
  EXPECT_NE(message.find("cannot open backup file"), std::string::npos) << message;
  // The row deleted before the attempt is still gone, so the failed restore changed nothing.
  EXPECT_TRUE(Dump() == before);
  EXPECT_FALSE(fs::exists(Staging()));
  EXPECT_EQ(appserver::RestoreInProgress.load(), 0);
}

TEST_F(BackupRunnerTest, DamagedOrCutBackupLeavesTheDatabaseAsItWas) {
  const struct {
    const char* Damage;
    std::function<void(const std::string&)> Apply;
    const char* Message;  // the engine's own words, where they do not depend on what the bytes hit
  } cases[] = {
      {"bytes overwritten in the middle",
       [](const std::string& file) {
         // Opened for both reading and writing, so the bytes are overwritten in place and the file
         // keeps its length.
         std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
         out.seekp(static_cast<std::streamoff>(fs::file_size(file) / 2));
         out << std::string(200, '\xA5');
       },
       // The database's file name is in the backup's header, so the middle
       // falls on different records from run to run, and the engine's words
       // differ with it.
       nullptr},
      {"cut to half its length", [](const std::string& file) { fs::resize_file(file, fs::file_size(file) / 2); },
       "The backup file ended before the restore was complete"},
  };
  // Each round trims T, backs it up, damages the backup and trims again, so a restore that went
  // through would show in the dump. The first round backs up rows 1 to 1990 and is left with 1 to
  // 10; the insert at the end adds 1001 to 1010, so the second round backs up 20 rows.
  for (const auto& c : cases) {
    Exec("DELETE FROM T WHERE ID > 1990");
    const std::string file = Backup();
    c.Apply(file);
    Exec("DELETE FROM T WHERE ID > 10");
    const std::string before = Dump();
    // The engine asks on standard input for the rest of a cut file; give it nothing.
    TNoStandardInput noInput;
    const std::string message = RestoreFailure("240315");
    // Whatever the damage, the engine's failure comes back wrapped in a message that contains "The
    // restore of" and " failed".
    EXPECT_NE(message.find("The restore of"), std::string::npos) << c.Damage << ": " << message;
    EXPECT_NE(message.find(" failed"), std::string::npos) << c.Damage << ": " << message;
    if (c.Message) {
      EXPECT_NE(message.find(c.Message), std::string::npos) << c.Damage << ": " << message;
    }
    EXPECT_TRUE(Dump() == before) << c.Damage;
    EXPECT_FALSE(fs::exists(Staging())) << c.Damage;
    EXPECT_EQ(appserver::RestoreInProgress.load(), 0) << c.Damage;
    Exec("INSERT INTO T SELECT ID + 1000, S, N, D, B FROM T");
  }
}

TEST_F(BackupRunnerTest, RestoreWhileSomeoneStaysAttachedFailsAndChangesNothing) {
  Backup();
  Exec("DELETE FROM T WHERE ID = 2");
  const std::string before = Dump();
  auto holder = MakeConnection();
  holder->Open();  // an attachment that does not follow the restore flag
  // The holder stays attached through the attempt, so the runner must give up with "still in use"
  // rather than replace the file under it.
  const std::string message = RestoreFailure("240315");
  EXPECT_NE(message.find("still in use"), std::string::npos) << message;
  // Closed before the dump, which opens a connection of its own.
  holder->Close();
  EXPECT_TRUE(Dump() == before);
  EXPECT_FALSE(fs::exists(Staging()));
  EXPECT_EQ(appserver::RestoreInProgress.load(), 0);
}

TEST_F(BackupRunnerTest, ObjectLetsGoDuringTheRestoreAndReconnectsAfterIt) {
  Backup();
  Exec("DELETE FROM T");
  // Make creates the object, which attaches to the database and must let go of it for the restore.
  Make();
  ASSERT_TRUE(Connected());
  ASSERT_EQ(Sql(u"openqry", u"SELECT ID FROM T").AsBoolText(), "true");
  bool connectedDuringRestore = true;
  auto settings = RunnerSettings();
  auto makeServices = settings.MakeServices;
  // The runner asks for services only after the grace wait, so Connected() at that point shows
  // whether the object had already let go.
  settings.MakeServices = [&](const appserver::TDatabaseCredentials& credentials) {
    connectedDuringRestore = Connected();  // after the grace wait
    return makeServices(credentials);
  };
  TBackupRunner(settings, FGauge).RunRestore("240315");
  EXPECT_FALSE(connectedDuringRestore);
  EXPECT_EQ(appserver::RestoreInProgress.load(), 0);
  // Nothing reconnects the object explicitly; serving the queue for up to 5 s must be enough for
  // it to reattach by itself.
  EXPECT_TRUE(ServeUntil([&] { return Connected(); }, 5s));
  const auto count = Sql(u"openqry", u"SELECT COUNT(*) FROM T");
  EXPECT_EQ(count.AsBoolText(), "true");
  // 1999 rows although T was emptied before the restore: the object reads the restored data.
  EXPECT_EQ(Slot(u"opvd").Value(0).Integer, 1999);
  EXPECT_EQ(FReports->ErrorsSoFar().size(), 0u);
}

// A client's call while the restore runs answers false and attaches
// nothing; the restore goes through, and the object reattaches after it.
TEST_F(BackupRunnerTest, CallsDuringTheRestoreDoNotAttach) {
  Backup();
  Exec("DELETE FROM T");
  Make();
  ASSERT_TRUE(Connected());
  std::string answerDuringRestore;
  bool connectedAfterCall = true;
  auto settings = RunnerSettings();
  auto makeServices = settings.MakeServices;
  // This runs inside the restore, after the grace wait and with the flag up, so the client call
  // meets a database being restored.
  settings.MakeServices = [&](const appserver::TDatabaseCredentials& credentials) {
    answerDuringRestore = Sql(u"openqry", u"SELECT COUNT(*) FROM T").AsBoolText();
    connectedAfterCall = Connected();
    return makeServices(credentials);
  };
  TBackupRunner(settings, FGauge).RunRestore("240315");
  EXPECT_EQ(answerDuringRestore, "false");
  EXPECT_FALSE(connectedAfterCall);
  ASSERT_EQ(FReports->ErrorsSoFar().size(), 1u);  // why, once
  EXPECT_NE(FReports->ErrorsSoFar()[0].find("being restored"), std::string::npos) << FReports->ErrorsSoFar()[0];
  // The refused call does not keep the object from reattaching once the restore is over.
  EXPECT_TRUE(ServeUntil([&] { return Connected(); }, 5s));
  EXPECT_EQ(Sql(u"openqry", u"SELECT COUNT(*) FROM T").AsBoolText(), "true");
  EXPECT_EQ(Slot(u"opvd").Value(0).Integer, 1999);
}

TEST_F(BackupRunnerTest, BackupIntoAFolderThatCannotBeMadeReportsTheEnginesFailure) {
  // Two levels below FFolder that do not exist; the failure must come back as the engine's backup
  // failure naming the file.
  StoreFolder(FFolder / "missing/deeper");
  try {
    Backup();
    FAIL() << "no error";
  } catch (const EError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("The backup of"), std::string::npos) << message;
    EXPECT_NE(message.find("missing/deeper/240315.gbk"), std::string::npos) << message;
  }
  // On failure the gauge is never moved to full.
  EXPECT_NE(FGauge.Positions.back(), kGaugeFull);
}

TEST_F(BackupRunnerTest, BackupTrimsTheFolderToThirtyBackups) {
  // With 29 old backups the new one makes 30 and nothing goes; with 30, 31 or 40 the total stays
  // the same because exactly one, the oldest 230101.gbk, is removed: 40 old files leave 40, not
  // 30.
  for (const int before : {29, 30, 31, 40}) {
    fs::remove_all(FBackups);
    fs::create_directories(FBackups);
    // Old backups of 2023, 230101.gbk on, 28 a month.
    for (int i = 0; i < before; ++i)
      std::ofstream(FBackups + "/" + BackupFileName(TLocalTime{2023, 1 + i / 28, 1 + i % 28})) << "old";
    const TBackupOutcome outcome = TBackupRunner(RunnerSettings(), FGauge).RunBackup();
    const auto files = ListBackups(FBackups);
    EXPECT_EQ(files.size(), static_cast<std::size_t>(before < 30 ? before + 1 : before)) << before;
    EXPECT_EQ(outcome.Housekeeping.Kept, files.size()) << before;
    EXPECT_EQ(fs::exists(FBackups + "/230101.gbk"), before < 30) << before;
    EXPECT_EQ(outcome.Housekeeping.Removed, before < 30 ? std::nullopt : std::optional<std::string>("230101.gbk"));
    // 230102.gbk, the second oldest, survives in every case, so each backup removes at most one
    // file.
    EXPECT_TRUE(fs::exists(FBackups + "/230102.gbk")) << before;
    EXPECT_TRUE(fs::exists(FBackups + "/240315.gbk")) << before;
  }
}

// The daily backup at 00:00 of 18 December 2026, the backup time never set
// (the dialog not opened since the start), into a folder the operator also
// keeps other files in.
TEST_F(BackupRunnerTest, DailyBackupLeavesTheOperatorsFilesAndKeepsItsOwn) {
  const struct {
    const char* Label;
    std::vector<std::string> Others;
  } cases[] = {
      {"38 spreadsheets, a readme and an inventory", {"0-readme.txt", "1-inventory.csv"}},
      {"40 spreadsheets", {"a38-report.xlsx", "a39-report.xlsx"}},
  };
  FNow = TLocalTime{2026, 12, 18, 0, 0, 5};
  for (const auto& c : cases) {
    fs::remove_all(FBackups);
    fs::create_directories(FBackups);
    std::vector<std::string> others = c.Others;
    // 38 spreadsheets a00 to a37 join each case's two other files, 40 operator files in all; the
    // second case's names continue the same series.
    for (int i = 0; i < 38; ++i) others.push_back(text::Format("a%02d-report.xlsx", i));
    for (const std::string& name : others) std::ofstream(FBackups + "/" + name) << "operator's";
    std::vector<std::string> notes;
    TBackupClock clock([this] { return FNow; }, [&] {
      RunDailyBackup(RunnerSettings(), FGauge, *FReports, [&](const std::string& note) { notes.push_back(note); });
    });
    // One tick at this time is expected to start the daily backup, which then sends exactly one
    // note.
    clock.Timer1Timer();
    ASSERT_EQ(notes.size(), 1u) << c.Label;
    EXPECT_EQ(FReports->ErrorsSoFar().size(), 0u) << c.Label;
    const std::string file = FBackups + "/261218.gbk";
    EXPECT_TRUE(fs::exists(file)) << c.Label;
    for (const std::string& name : others) EXPECT_TRUE(fs::exists(FBackups + "/" + name)) << c.Label << ": " << name;
    // "nothing removed, 1 backup kept" even with 40 other files in the folder: only files named as
    // backups are counted and trimmed.
    EXPECT_EQ(notes[0], text::Format("数据备份完成: %s, %llu bytes; nothing removed, 1 backup kept", file.c_str(),
                                     static_cast<unsigned long long>(fs::file_size(file))))
        << c.Label;
  }
}

// The backup that takes the folder past thirty backups names in its note
// what it removed.
TEST_F(BackupRunnerTest, NoteNamesTheBackupRemoved) {
  // Thirty backups of 2024 from 240101.gbk on; the day's backup makes thirty-one, so 240101.gbk is
  // removed and thirty are kept.
  fs::create_directories(FBackups);
  for (int i = 0; i < 30; ++i)
    std::ofstream(FBackups + "/" + BackupFileName(TLocalTime{2024, 1 + i / 28, 1 + i % 28})) << "old";
  std::vector<std::string> notes;
  RunDailyBackup(RunnerSettings(), FGauge, *FReports, [&](const std::string& note) { notes.push_back(note); });
  // On failure, the first reported error explains why no note came.
  ASSERT_EQ(notes.size(), 1u) << (FReports->ErrorsSoFar().size() ? FReports->ErrorsSoFar()[0] : "");
  const std::string file = FBackups + "/240315.gbk";
  EXPECT_EQ(notes[0],
            text::Format("数据备份完成: %s, %llu bytes; removed the oldest backup 240101.gbk, 30 backups kept",
                         file.c_str(), static_cast<unsigned long long>(fs::file_size(file))));
}

// With no folder stored the backup goes to the default folder, made
// owner-only: the service's state folder below the machine root, or beside
// the site database; the root of the file system gets nothing.
TEST_F(BackupRunnerTest, EmptyStoredFolderMeansTheDefaultFolder) {
  const struct {
    TBackupHome Home;
    std::string Folder;
  } cases[] = {
      {TBackupHome::BesideDatabase, ProgramFolderPath() + "/data/backup"},
      {TBackupHome::ServiceState, (FRoot.Path() / "var/lib/socketserver/backup").string()},
  };
  // Noted beforehand, so that the check at the end looks only for a new file in /.
  const bool inRootBefore = fs::exists("/240315.gbk");
  auto topOfMachineRoot = [this] {
    std::vector<std::string> top;
    for (const auto& entry : fs::directory_iterator(FRoot.Path())) top.push_back(entry.path().filename().string());
    std::sort(top.begin(), top.end());
    return top;
  };
  std::vector<std::string> topBefore = topOfMachineRoot();
  // The ServiceState case may create var at the top of the machine root; it is the one new entry
  // allowed there.
  if (std::find(topBefore.begin(), topBefore.end(), "var") == topBefore.end()) topBefore.push_back("var");
  std::sort(topBefore.begin(), topBefore.end());
  // An empty stored folder is what makes both runners choose the default folder.
  StoreFolder("");
  for (const auto& c : cases) {
    auto settings = RunnerSettings();
    settings.Home = c.Home;
    EXPECT_EQ(DefaultBackupFolder(settings), c.Folder);
    TBackupRunner runner(settings, FGauge);
    EXPECT_TRUE(runner.DefaultFolder());
    EXPECT_EQ(runner.BackupFolder(), c.Folder);
    struct stat info;
    ASSERT_EQ(::stat(c.Folder.c_str(), &info), 0) << c.Folder;  // made with the runner
    // Masked with 07777 so that special bits count too: exactly 0700, owner-only.
    EXPECT_EQ(info.st_mode & 07777, 0700u) << c.Folder;
    const TBackupOutcome outcome = runner.RunBackup();
    EXPECT_EQ(outcome.File, c.Folder + "/240315.gbk");
    EXPECT_GT(fs::file_size(outcome.File), 0u);
    // A restore reads from the same folder.
    EXPECT_EQ(TBackupRunner(settings, FGauge).RunRestore("240315"), c.Folder + "/240315.gbk");
  }
  EXPECT_EQ(fs::exists("/240315.gbk"), inRootBefore);  // nothing new in /
  // Nothing new at the top of the machine root either, apart from the
  // state folder's var.
  EXPECT_EQ(topOfMachineRoot(), topBefore);
}

// A stored folder that is the root of the file system, however written,
// is refused before the engine is asked for anything.
TEST_F(BackupRunnerTest, RootFolderIsRefused) {
  // A link to / inside the test folder, so a path that resolves to the root through a link is
  // refused too.
  const std::string link = FFolder / "to-root";
  fs::create_directory_symlink("/", link);
  for (const std::string& folder :
       {std::string("/"), std::string("//"), std::string("/."), std::string("/tmp/.."), link}) {
    StoreFolder(folder);
    auto settings = RunnerSettings();
    bool asked = false;
    // Reaching the engine at all would set asked and throw a message without the expected words,
    // so either shows the check came too late.
    settings.MakeServices =
        [&](const appserver::TDatabaseCredentials&) -> std::unique_ptr<appserver::IDatabaseServices> {
      asked = true;
      throw EError("the engine was asked");
    };
    try {
      TBackupRunner(settings, FGauge).RunBackup();
      ADD_FAILURE() << folder << ": no error";
    } catch (const EError& error) {
      EXPECT_NE(std::string(error.what()).find("is the root of the file system"), std::string::npos)
          << folder << ": " << error.what();
    }
    EXPECT_FALSE(asked) << folder;
  }
}

TEST_F(BackupRunnerTest, StoredFolderIsCutTo250Bytes) {
  // 300 bytes appended to FFolder; the runner keeps only the first kMaxBackupFolderLength bytes of
  // the whole path.
  const std::string folder = FFolder / std::string(300, 'f');
  StoreFolder(folder);
  TBackupRunner runner(RunnerSettings(), FGauge);
  EXPECT_EQ(runner.BackupFolder(), folder.substr(0, kMaxBackupFolderLength));
}

TEST_F(BackupRunnerTest, DailyBackupReportsItsOutcome) {
  std::vector<std::string> notes;
  auto note = [&](const std::string& text) { notes.push_back(text); };
  TBackupClock clock([this] { return FNow; },
                     [&] { RunDailyBackup(RunnerSettings(), FGauge, *FReports, note); });
  // 18:10 is also FNow's time, so the tick that follows runs the backup.
  clock.SetBackupTime("18", "10");
  clock.Timer1Timer();
  ASSERT_EQ(notes.size(), 1u);
  // rfind from position 0 tests only that the note begins with the prefix; the size after it is
  // not checked here.
  EXPECT_EQ(notes[0].rfind("数据备份完成: " + FBackups + "/240315.gbk, ", 0), 0u) << notes[0];
  EXPECT_TRUE(fs::exists(FBackups + "/240315.gbk"));
  EXPECT_EQ(FReports->ErrorsSoFar().size(), 0u);

  // With a folder that cannot be made, the next tick adds no note; the failure goes to the
  // reports, once.
  StoreFolder(FFolder / "missing/deeper");
  clock.Timer1Timer();
  EXPECT_EQ(notes.size(), 1u);
  ASSERT_EQ(FReports->ErrorsSoFar().size(), 1u);
  EXPECT_NE(FReports->ErrorsSoFar()[0].find("The backup of"), std::string::npos);
}

}  // namespace
}  // namespace ss::backup
