// socketserver run as the installed service (the unit names the test's
// account, the test's notify socket takes the status reports) over a fresh
// site database, operated with `socketserver ctl` as an operator would.
// Each ctl run is echoed to standard output as a transcript.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/service/NotifySocket.h"
#include "ProgramRun.h"
#include "appserver/db/SiteDatabase.h"
#include "backup/BackupDate.h"
#include "control/ControlProtocol.h"
#include "dispatch/SettingsStore.h"
#include "platform/net/ListenSocket.h"
#include "platform/net/WinSocket.h"
#include "platform/sys/UserName.h"
#include "protocol/AppServerName.h"
#include "startup/Program.h"
#include "support/Sanitizers.h"
#include "support/TempSysRoot.h"
#include "support/WaitUntil.h"
#include "support/WireClient.h"

namespace ss::startup::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Result of one ctl process: the exit code (-1 until WaitExit fills it) plus its captured standard
// output and error.
struct TCtlRun {
  int Code = -1;
  std::string Out, Err;
};

// Each test gets a fresh temporary root holding a service unit, a database settings file, a new
// site database and a separate copy of the program. Start launches that copy, and TearDown stops
// it if it was started.
class CtlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path units = FRoot.Path() / "etc/systemd/system";
    fs::create_directories(units);
    // Type=notify and the User= line, which names the account running the test, make up the
    // installed service the program runs as. ExecStart names the built binary, not the copy made
    // below.
    std::ofstream(units / "SocketServer.service") << "[Unit]\nDescription=Verdaline服务器\n[Service]\nType=notify\n"
                                                     "ExecStart=" SS_SOCKETSERVER_PATH "\nUser="
                                                  << sys::GetUserName() << "\n";
    // The site database the settings file names, with the test's credentials.
    FDatabase = FRoot.Path() / "site/rivoredaz.fdb";
    fs::create_directories(FRoot.Path() / "etc/socketserver");
    const fs::path config = FRoot.Path() / "etc/socketserver/database.conf";
    // The file holds the database password, so it is made readable by its owner only (0600) right
    // after it is written.
    std::ofstream(config) << "user=sysdba\npassword=masterkey\ndatabase=" << FDatabase.string() << "\nlock_timeout=10\n";
    ::chmod(config.c_str(), 0600);
    ASSERT_TRUE(appserver::CreateSiteDatabaseIfMissing(FDatabase.string()));
    // The program in a folder of its own (serverSet.ini is beside it), the
    // same file under another name.
    fs::create_directories(FRoot.Path() / "program");
    FProgram = FRoot.Path() / "program/socketserver";
    std::error_code linked;
    // A hard link is tried first; if it fails, the error code is set and a plain copy is made
    // instead. Either way FProgram is the same executable in a folder of its own.
    fs::create_hard_link(SS_SOCKETSERVER_PATH, FProgram, linked);
    if (linked) fs::copy_file(SS_SOCKETSERVER_PATH, FProgram);
    // serverSet.ini sits beside the program copy, so Ini reads the file the running server writes.
    FIniPath = FRoot.Path() / "program/serverSet.ini";
  }
  // Only a started server is stopped. SIGTERM must end it with exit code 0, and its error output
  // is shown otherwise.
  void TearDown() override {
    if (FServer) {
      FServer->Signal(SIGTERM);
      EXPECT_EQ(FServer->WaitExit(), 0) << FServer->ErrorOutput();
    }
  }

  // A single port goes into the Settings section. Several ports each get a section named after the
  // port number: {4000, 4001} writes Port under sections 4000 and 4001.
  static void StorePorts(const std::vector<std::uint16_t>& ports) {
    dispatch::TSettingsStore store;
    if (ports.size() == 1) {
      store.WriteInteger("Settings", "Port", ports[0]);
      return;
    }
    for (const std::uint16_t port : ports) store.WriteInteger(std::to_string(port), "Port", port);
  }
  // Starts the service and waits until it reported READY=1.
  void Start(std::vector<std::string> environment = {}) {
    // The server runs the database engine: its locks are past the thread
    // checker's deadlock detector.
    environment.push_back(ss::testing::EngineChildThreadOptions());
    FServer = std::make_unique<TProgramRun>(std::vector<std::string>{}, environment, FProgram.string());
    // Blocks until READY=1 arrives on the notify socket, so ctl runs only start once the service
    // has reported itself ready.
    FNotify.ReceiveUntil("READY=1");
  }
  // One `socketserver ctl ARGS...`, echoed as a transcript.
  TCtlRun Ctl(const std::vector<std::string>& arguments, const std::string& program = {},
              std::vector<std::string> prefix = {}) {
    // The argument order is prefix, then the socketserver path when another program such as
    // setpriv is the one run, then ctl and the arguments. For example, setpriv with prefix
    // {--reuid=65534} runs setpriv --reuid=65534 <socketserver> ctl status.
    std::vector<std::string> all = std::move(prefix);
    if (!program.empty()) all.push_back(SS_SOCKETSERVER_PATH);
    all.push_back("ctl");
    all.insert(all.end(), arguments.begin(), arguments.end());
    TProgramRun run(all, {}, program);
    TCtlRun result;
    result.Code = run.WaitExit();
    result.Out = run.Output();
    result.Err = run.ErrorOutput();
    // The transcript always shows socketserver ctl and the arguments, without the prefix, whatever
    // program actually ran.
    std::string shown = "socketserver ctl";
    for (const std::string& argument : arguments) shown += " " + argument;
    std::cout << "$ " << shown << "\n" << result.Out << result.Err << "[exit " << result.Code << "]\n";
    return result;
  }
  std::string EventLog() const {
    return ss::testing::TTempSysRoot::ReadFile(FRoot.Path() / "var/log/socketserver/events.log");
  }
  // Matches key= only at the start of a line: both text and pattern get a leading newline, so the
  // first line can match and a key that merely ends another key cannot. Returns "(none)" when the
  // key is absent.
  std::string Ini(const char* key) const {
    const std::string text = ss::testing::TTempSysRoot::ReadFile(FIniPath);
    const std::string line = std::string("\n") + key + "=";
    const std::size_t at = ("\n" + text).find(line);
    if (at == std::string::npos) return "(none)";
    // The added newline shifts positions by one, hence the -1. With text "h=18\n", "\nh=" is found
    // at 0, start is 0 + 3 - 1 = 2, and the value runs to the next CR or LF, giving "18".
    const std::size_t start = at + line.size() - 1;
    return text.substr(start, text.find_first_of("\r\n", start) - start);
  }

  ss::testing::TTempSysRoot FRoot;
  ss::testing::TNotifySocket FNotify;
  fs::path FDatabase;
  fs::path FProgram;
  fs::path FIniPath;
  // Null until Start; TearDown uses this to decide whether a server must be stopped.
  std::unique_ptr<TProgramRun> FServer;
};

// The line of text that begins with start ("" when none).
std::string LineWith(const std::string& text, const std::string& start) {
  // at is the match's index in the prefixed copy, which is where the line itself starts in text (0
  // for the first line). The substring runs to the next newline, or to the end when there is none.
  std::size_t at = ("\n" + text).find("\n" + start);
  if (at == std::string::npos) return {};
  return text.substr(at, text.find('\n', at) - at);
}

// Any exception while opening a listener on the port counts as the port being taken.
bool PortFree(std::uint16_t port) {
  try {
    net::TListenSocket probe;
    probe.Open(port);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Port 211 is used when it can be bound here (on Linux ports below 1024 usually need privileges),
// otherwise a free one. The status row pads the port to six characters, e.g. 211 plus three
// spaces, before the fixed columns.
TEST_F(CtlTest, StatusConnectionsAndDisconnect) {
  // The server's default port when it is free here, another otherwise.
  const std::uint16_t port = PortFree(211) ? 211 : FreePort();
  StorePorts({port});
  Start();
  ASSERT_TRUE(Accepts(port));
  const TCtlRun status = Ctl({"status"});
  ASSERT_EQ(status.Code, 0) << status.Err;
  EXPECT_NE(status.Out.find("socketserver: service mode"), std::string::npos) << status.Out;
  EXPECT_EQ(LineWith(status.Out, "  " + std::to_string(port) + " "), "  " + std::to_string(port) +
                std::string(6 - std::to_string(port).size(), ' ') + "listening      threads 10   timeout 0    intercept -")
      << status.Out;

  ss::testing::TWireClient client(port);
  ASSERT_GE(client.Create(protocol::kAppServerProgIdW), 0);
  const TCtlRun connections = Ctl({"--json", "connections"});
  ASSERT_EQ(connections.Code, 0) << connections.Err;
  // The JSON form is parsed to read the connection's numeric id, which the disconnect step then
  // passes back as text.
  const auto rows = nlohmann::json::parse(connections.Out);
  ASSERT_EQ(rows.size(), 1u) << connections.Out;
  EXPECT_EQ(rows[0]["port"], port);
  EXPECT_EQ(rows[0]["address"], "127.0.0.1");
  Ctl({"connections"});  // the same for people
  const std::string id = std::to_string(rows[0]["id"].get<std::uint64_t>());

  EXPECT_EQ(Ctl({"disconnect", id}).Code, 0);
  EXPECT_TRUE(client.Closed());
  // The list may still show the connection briefly after disconnect, so it is polled every 100 ms
  // for up to 20 s until the JSON is an empty array.
  EXPECT_TRUE(ss::testing::WaitUntil([&] { return Ctl({"--json", "connections"}).Out == "[]\n"; }, 20s, 100ms));
  // An id that is not there: said so, and a failure.
  const TCtlRun unknown = Ctl({"disconnect", id});
  // Disconnecting the same id again must fail with kCtlFailed and name the id in the output.
  EXPECT_EQ(unknown.Code, control::kCtlFailed);
  EXPECT_NE(unknown.Out.find("no connection " + id), std::string::npos);
}

TEST_F(CtlTest, BackupWritesTodaysFileThatGbakRestores) {
  StorePorts({FreePort()});
  Start();
  const fs::path backups = FRoot.Path() / "backups";
  ASSERT_EQ(Ctl({"backup-folder", backups.string()}).Code, 0);
  const TCtlRun backup = Ctl({"backup"});
  ASSERT_EQ(backup.Code, 0) << backup.Err;
  // The expected file name comes from the same BackupFileName and LocalTimeNow helpers, applied to
  // the current local time.
  const fs::path file = backups / backup::BackupFileName(backup::LocalTimeNow());
  ASSERT_TRUE(fs::exists(file)) << backup.Out;
  EXPECT_NE(backup.Out.find("backed up to " + file.string()), std::string::npos) << backup.Out;
  EXPECT_NE(backup.Err.find("backup: 100%"), std::string::npos) << "progress: " << backup.Err;
  EXPECT_NE(EventLog().find("数据备份完成: " + file.string()), std::string::npos) << EventLog();

  const fs::path restored = FRoot.Path() / "restored.fdb";
  // gbak -c builds a new database from the backup file, confirming the file is restorable outside
  // the server; up to 120 s is allowed.
  TProgramRun gbak({"-c", file.string(), restored.string(), "-user", "sysdba", "-password", "masterkey"}, {},
                   "/usr/bin/gbak");
  EXPECT_EQ(gbak.WaitExit(std::chrono::seconds(120)), 0) << gbak.ErrorOutput();
  EXPECT_TRUE(fs::exists(restored));
  std::cout << "$ gbak -c " << file.string() << " " << restored.string() << "\n[exit 0, " << fs::file_size(restored)
            << " bytes]\n";

  // The server restores the day as the dialog does; a day without a backup
  // is refused and the database stays.
  const std::string day = backup::BackupDayText(backup::LocalTimeNow());
  const TCtlRun restore = Ctl({"restore", day});
  EXPECT_EQ(restore.Code, 0) << restore.Err;
  EXPECT_NE(restore.Out.find("restored from " + file.string()), std::string::npos) << restore.Out;
  // A day with no backup file and a text that is not a day both fail with kCtlFailed. Health
  // afterwards shows the site database still answers.
  EXPECT_EQ(Ctl({"restore", "991231"}).Code, control::kCtlFailed);
  EXPECT_EQ(Ctl({"restore", "yesterday"}).Code, control::kCtlFailed);
  EXPECT_EQ(Ctl({"health"}).Code, 0);
  EXPECT_NE(Ctl({"status"}).Out.find("last restore: "), std::string::npos);
}

// The time stored through ctl is the daily backup's at once: under a clock
// fixed at 18:10 the next tick of the backup clock runs it.
TEST_F(CtlTest, BackupTimeIsStoredAndRunsTheDailyBackup) {
  StorePorts({FreePort()});
  // The clock variable pins the server's local time at the backup minute, and the interval
  // variable sets how often the backup clock ticks. The file checked below is the one named for
  // the pinned day.
  Start({std::string(kTestLocalTimeVariable) + "=2024-03-15 18:10:00", std::string(kTestBackupIntervalVariable) + "=100"});
  const fs::path backups = FRoot.Path() / "backups";
  ASSERT_EQ(Ctl({"backup-folder", backups.string()}).Code, 0);
  const fs::path file = backups / "240315.gbk";
  // With no time stored yet, no backup may have run even though the pinned clock already reads the
  // time set below.
  EXPECT_FALSE(fs::exists(file)) << "ran at 18:10 with no time stored";

  const TCtlRun set = Ctl({"backup-time", "18:10"});
  ASSERT_EQ(set.Code, 0) << set.Err;
  // backup-time stores the hour and the minute as separate h and m keys in serverSet.ini.
  EXPECT_EQ(Ini("h"), "18");
  EXPECT_EQ(Ini("m"), "10");
  // Both the backup file and the completion entry in the event log are awaited, for up to 60 s,
  // polled every 50 ms.
  ASSERT_TRUE(ss::testing::WaitUntil([&] { return fs::exists(file) && EventLog().find("数据备份完成") != std::string::npos; }, 60s, 50ms))
      << EventLog();
  const TCtlRun status = Ctl({"status"});
  EXPECT_NE(status.Out.find("daily backup: 18:10 to " + backups.string()), std::string::npos) << status.Out;
  EXPECT_NE(status.Out.find("last backup: 2024-03-15 18:10:00, done"), std::string::npos) << status.Out;
  // Bad times are refused before anything is stored.
  EXPECT_EQ(Ctl({"backup-time", "24:00"}).Code, control::kCtlFailed);
  // A missing time is a usage error (kCtlUsage), not a failure. h still reading 18 afterwards
  // shows neither refusal changed the stored time.
  EXPECT_EQ(Ctl({"backup-time"}).Code, control::kCtlUsage);
  EXPECT_EQ(Ini("h"), "18");
}

// A user outside the server's group: the socket's mode keeps them out; a
// socket opened up by mistake still refuses them, and the event log says so.
TEST_F(CtlTest, AUserOutsideTheGroupIsRefused) {
  // setpriv can only switch to uid and gid 65534 when run as root, so the test is skipped
  // otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  StorePorts({FreePort()});
  Start();
  // setpriv runs ctl as uid and gid 65534 with no supplementary groups, so it is outside the
  // server's group.
  const std::vector<std::string> asNobody = {"--reuid=65534", "--regid=65534", "--clear-groups"};
  ::chmod(FRoot.Path().c_str(), 0755);
  // With the socket's own mode untouched, the run is denied with kCtlDenied.
  const TCtlRun closed = Ctl({"status"}, "/usr/bin/setpriv", asNobody);
  EXPECT_EQ(closed.Code, control::kCtlDenied) << closed.Err;
  ::chmod((FRoot.Path() / "run/socketserver/control.sock").c_str(), 0666);
  // Once the socket is opened to everyone (0666), the connection gets through, and the server
  // itself must refuse it, print access denied and log the user id.
  const TCtlRun refused = Ctl({"status"}, "/usr/bin/setpriv", asNobody);
  EXPECT_EQ(refused.Code, control::kCtlDenied) << refused.Err;
  EXPECT_NE(refused.Err.find("access denied"), std::string::npos) << refused.Err;
  EXPECT_TRUE(ss::testing::WaitUntil([&] { return EventLog().find("refused user 65534") != std::string::npos; }, 20s))
      << EventLog();
  std::cout << EventLog();
}

// Renaming the database file away makes health fail with the database message, and renaming it
// back makes health pass again, so each health call checks afresh.
TEST_F(CtlTest, HealthFollowsThePortsAndTheDatabase) {
  const std::uint16_t serving = FreePort();
  StorePorts({serving});
  Start();
  EXPECT_EQ(Ctl({"health"}).Code, 0);
  // The database gone.
  const fs::path away = FDatabase.string() + ".away";
  fs::rename(FDatabase, away);
  const TCtlRun gone = Ctl({"health"});
  EXPECT_EQ(gone.Code, control::kCtlFailed);
  EXPECT_NE(gone.Out.find("the site database does not answer"), std::string::npos) << gone.Out;
  fs::rename(away, FDatabase);
  EXPECT_EQ(Ctl({"health"}).Code, 0);
}

// busy is held by the test's own listener before the server starts, so the server cannot listen
// there. health and ports must both report that port.
TEST_F(CtlTest, HealthFailsWhileAConfiguredPortIsClosed) {
  const std::uint16_t serving = FreePort();
  net::TListenSocket taken;
  const std::uint16_t busy = FreePort();
  taken.Open(busy);
  StorePorts({serving, busy});
  Start();
  const TCtlRun health = Ctl({"health"});
  EXPECT_EQ(health.Code, control::kCtlFailed);
  EXPECT_NE(health.Out.find("port " + std::to_string(busy) + " is not listening"), std::string::npos) << health.Out;
  const TCtlRun ports = Ctl({"ports"});
  EXPECT_NE(ports.Out.find("NOT LISTENING"), std::string::npos) << ports.Out;
}

// Port changes follow the property page's rules: its checks and texts, its
// question before connections are killed (answered by --yes), and they
// reach the settings key at once.
TEST_F(CtlTest, PortChangesFollowThePropertyPagesRules) {
  const std::uint16_t first = FreePort();
  StorePorts({first});
  Start();
  ASSERT_TRUE(Accepts(first));
  ss::testing::TWireClient client(first);
  ASSERT_GE(client.Create(protocol::kAppServerProgIdW), 0);
  const std::string port = std::to_string(first);

  // Without --yes, a change while a client is connected fails with the question text, and the
  // connection must still be open 200 ms later.
  const TCtlRun asked = Ctl({"port-set", port, "threads=20"});
  EXPECT_EQ(asked.Code, control::kCtlFailed);
  EXPECT_NE(asked.Err.find("Cannot change settings when there are active connections. Kill connections? (answer with "
                           "--yes)"),
            std::string::npos)
      << asked.Err;
  EXPECT_FALSE(client.Closed(200ms)) << "a declined change killed the connection";
  // With --yes the range check still applies: 5000 is outside 0 to 1000, and the message uses the
  // property page's field label.
  const TCtlRun range = Ctl({"--yes", "port-set", port, "threads=5000"});
  EXPECT_NE(range.Err.find("线程缓存容量: '5000' is out of range; enter a number from 0 to 1000"), std::string::npos)
      << range.Err;

  // Accepted with --yes: the connected client is closed, the new values show in the status row,
  // and ThreadCacheSize is readable from the settings store straight away.
  const TCtlRun applied = Ctl({"--yes", "port-set", port, "threads=20", "timeout=30"});
  ASSERT_EQ(applied.Code, 0) << applied.Err;
  EXPECT_TRUE(client.Closed());
  EXPECT_EQ(LineWith(applied.Out, "  " + port), "  " + port + " listening      threads 20   timeout 30   intercept -");
  {
    dispatch::TSettingsStore store;
    EXPECT_EQ(store.ReadString(port, "ThreadCacheSize", ""), "20") << "saved at once";
  }

  // A second port is added and accepts connections. The first can then be removed, but removing
  // the last remaining port fails, and health stays good throughout.
  const std::uint16_t second = FreePort();
  const TCtlRun added = Ctl({"port-add", std::to_string(second)});
  ASSERT_EQ(added.Code, 0) << added.Err;
  EXPECT_TRUE(Accepts(second));
  EXPECT_EQ(Ctl({"port-remove", port}).Code, 0);
  const TCtlRun last = Ctl({"port-remove", std::to_string(second)});
  EXPECT_EQ(last.Code, control::kCtlFailed);
  EXPECT_EQ(Ctl({"health"}).Code, 0);
}

// Start is never called, so nothing answers on the control socket under the root: ctl exits with
// kCtlUnreachable and names the socket path. An unknown command is a usage error.
TEST_F(CtlTest, WithoutAServerCtlSaysSo) {
  const TCtlRun none = Ctl({"status"});
  EXPECT_EQ(none.Code, control::kCtlUnreachable);
  EXPECT_NE(none.Err.find("no server answers on " + (FRoot.Path() / "run/socketserver/control.sock").string()),
            std::string::npos)
      << none.Err;
  EXPECT_EQ(Ctl({"frobnicate"}).Code, control::kCtlUsage);
}

}  // namespace
}  // namespace ss::startup::test
