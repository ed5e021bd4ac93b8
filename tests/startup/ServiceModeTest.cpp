// socketserver run as the installed service, with the test in systemd's
// place: the unit under a temporary machine root names the account the test
// runs as (so the program chooses service mode), the test's notify socket
// takes the status reports, and SIGTERM is systemd's stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "ProgramRun.h"
#include "dispatch/SettingsStore.h"
#include "platform/net/ListenSocket.h"
#include "platform/net/WinSocket.h"
#include "support/TempSysRoot.h"
#include "platform/service/NotifySocket.h"
#include "platform/sys/UserName.h"
#include "protocol/AppServerName.h"
#include "startup/Program.h"
#include "support/WaitUntil.h"
#include "support/WireClient.h"
#include "support/Sanitizers.h"

namespace ss::startup::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ServiceModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The installed service, run as this test's account.
    const fs::path units = FRoot.Path() / "etc/systemd/system";
    fs::create_directories(units);
    std::ofstream(units / "SocketServer.service") << "[Unit]\n"
                                                     "Description=Verdaline服务器\n"
                                                     "[Service]\n"
                                                     "Type=notify\n"
                                                     "ExecStart=" SS_SOCKETSERVER_PATH "\n"
                                                     "User="
                                                  << sys::GetUserName() << "\n";
  }

  // A port section of the settings key (two or more make the port list).
  static void StorePortSection(std::uint16_t port) {
    dispatch::TSettingsStore store;
    store.WriteInteger(std::to_string(port), "Port", port);
  }
  // The machine hive, which holds the port settings, byte for byte (the
  // start renews the class registration in another hive).
  std::string Settings() const { return ReadWhole(FRoot.HivePath("HKEY_LOCAL_MACHINE")); }
  std::string EventLog() const { return ReadWhole(FRoot.Path() / "var/log/socketserver/events.log"); }

  ss::testing::TTempSysRoot FRoot;
};

TEST_F(ServiceModeTest, ServesUntilSystemdStopsItAndLeavesTheSettings) {
  const std::uint16_t port = FreePort();
  {
    dispatch::TSettingsStore store;
    store.WriteInteger("Settings", "Port", port);
  }
  const auto before = Settings();

  ss::testing::TNotifySocket notify;
  TProgramRun run;
  notify.ReceiveUntil("READY=1");
  ASSERT_TRUE(Accepts(port)) << run.ErrorOutput();
  net::TWinSocket client;
  client.Connect("127.0.0.1", port);

  run.Signal(SIGTERM);
  notify.ReceiveUntil("STOPPING=1");
  EXPECT_EQ(run.WaitExit(), 0) << run.ErrorOutput();
  EXPECT_EQ(Settings(), before) << "a service's stop saves nothing";
  ExpectClosed(client);
  EXPECT_EQ(run.ErrorOutput().find('['), std::string::npos) << "no box: " << run.ErrorOutput();
}

// The unit's header tells operators to put local changes in a drop-in: a
// drop-in that names the account keeps the process in service mode (it
// reports READY=1 to systemd) although the base unit names another.
TEST_F(ServiceModeTest, ADropInNamingTheAccountKeepsServiceMode) {
  const fs::path units = FRoot.Path() / "etc/systemd/system";
  std::ofstream(units / "SocketServer.service", std::ios::app) << "User=someone-else\n";
  fs::create_directories(units / "SocketServer.service.d");
  std::ofstream(units / "SocketServer.service.d/override.conf") << "[Service]\nUser=" << sys::GetUserName() << "\n";
  {
    dispatch::TSettingsStore store;
    store.WriteInteger("Settings", "Port", FreePort());
  }
  ss::testing::TNotifySocket notify;
  TProgramRun run;
  notify.ReceiveUntil("READY=1");
  run.Signal(SIGTERM);
  notify.ReceiveUntil("STOPPING=1");
  EXPECT_EQ(run.WaitExit(), 0) << run.ErrorOutput();
}

// Under systemd's watchdog the main loop pings while it runs; a stopped
// process sends nothing, and the pings come again once it runs.
TEST_F(ServiceModeTest, PingsTheWatchdogWhileTheMainLoopRuns) {
  {
    dispatch::TSettingsStore store;
    store.WriteInteger("Settings", "Port", FreePort());
  }
  ss::testing::TNotifySocket notify;
  TProgramRun run({}, {"WATCHDOG_USEC=200000"});
  notify.ReceiveUntil("READY=1");
  notify.ReceiveUntil("WATCHDOG=1");
  run.Signal(SIGSTOP);
  // Drained until the pings (every 100 ms while running) have stopped.
  while (notify.Receive(150ms)) {
  }
  EXPECT_FALSE(notify.Receive(600ms).has_value()) << "a ping from a stopped process";
  run.Signal(SIGCONT);
  notify.ReceiveUntil("WATCHDOG=1");
  run.Signal(SIGTERM);
  notify.ReceiveUntil("STOPPING=1");
  EXPECT_EQ(run.WaitExit(), 0) << run.ErrorOutput();
}

// The program holds before its message loop until systemd's stop has reached
// the main thread's queue: the quit is served in the loop's first pass,
// before the loop itself runs, and must end the service all the same.
TEST_F(ServiceModeTest, AStopQueuedBeforeTheLoopRunsEndsTheService) {
  if (ss::testing::kThreadCheckedBuild) GTEST_SKIP() << "the thread checker delays the stop signal past the window this test widens";
  {
    dispatch::TSettingsStore store;
    store.WriteInteger("Settings", "Port", FreePort());
  }
  ss::testing::TNotifySocket notify;
  TProgramRun run({}, {std::string(kHoldBeforeLoopVariable) + "=1"});
  notify.ReceiveUntil("READY=1");
  run.Signal(SIGTERM);
  notify.ReceiveUntil("STOPPING=1");
  run.Signal(SIGTERM);  // a second stop while the first one's end runs changes nothing
  EXPECT_EQ(run.WaitExit(), 0) << run.ErrorOutput();
  EXPECT_EQ(run.ErrorOutput().find('['), std::string::npos) << "no box: " << run.ErrorOutput();
}

// systemd's stop while a client holds an application-server object: the
// termination check's question goes to the event log answered with its
// default, and the stop is carried out all the same (a service cannot
// refuse it); the client's connection ends with the process.
TEST_F(ServiceModeTest, AStopWithLiveObjectsEndsTheServiceAndLogsTheQuestion) {
  const std::uint16_t port = FreePort();
  {
    dispatch::TSettingsStore store;
    store.WriteInteger("Settings", "Port", port);
  }
  ss::testing::TNotifySocket notify;
  TProgramRun run;
  notify.ReceiveUntil("READY=1");
  ASSERT_TRUE(Accepts(port)) << run.ErrorOutput();
  ss::testing::TWireClient client(port);
  ASSERT_GE(client.Create(protocol::kAppServerProgIdW), 0);

  run.Signal(SIGTERM);
  notify.ReceiveUntil("STOPPING=1");
  EXPECT_EQ(run.WaitExit(), 0) << run.ErrorOutput();
  EXPECT_TRUE(client.Closed());
  EXPECT_NE(EventLog().find("[COM Server Warning] There are still active COM objects"), std::string::npos)
      << EventLog();
}

// Run as the service's account but not by systemd: the dispatcher cannot
// connect and its quit reaches the main thread before the loop runs (held
// there until it has); the program logs why and ends.
TEST_F(ServiceModeTest, WithoutSystemdTheServiceLogsWhyAndEnds) {
  ::unsetenv("NOTIFY_SOCKET");
  TProgramRun run({}, {std::string(kHoldBeforeLoopVariable) + "=1"});
  EXPECT_EQ(run.WaitExit(), 0) << run.ErrorOutput();
  EXPECT_NE(EventLog().find("The service process could not connect to the service controller."), std::string::npos)
      << EventLog();
}

TEST_F(ServiceModeTest, ASecondPortInUseIsLoggedAndTheServiceRuns) {
  // The port that fails must come after the one that opens, in the order
  // the sections are read (their names, as stored).
  std::unique_ptr<net::TListenSocket> holder;
  std::uint16_t open = 0;
  for (int attempt = 0; attempt < 50 && open == 0; ++attempt) {
    auto candidate = std::make_unique<net::TListenSocket>();
    candidate->Open(0);
    const std::uint16_t free = FreePort();
    if (std::to_string(free) < std::to_string(candidate->LocalPort())) {
      holder = std::move(candidate);
      open = free;
    }
  }
  ASSERT_NE(open, 0);
  const std::string busy = std::to_string(holder->LocalPort());
  StorePortSection(open);
  StorePortSection(holder->LocalPort());

  ss::testing::TNotifySocket notify;
  TProgramRun run;
  notify.ReceiveUntil("READY=1");
  EXPECT_TRUE(Accepts(open)) << run.ErrorOutput();
  const std::string failure = "打开 " + busy + " 端口  发生: ";
  EXPECT_TRUE(ss::testing::WaitUntil([&] { return EventLog().find(failure) != std::string::npos; }, 20s))
      << EventLog();
  EXPECT_NE(EventLog().find("\tsocketserver\tError\t" + failure), std::string::npos)
      << "under the executable's file name: " << EventLog();

  run.Signal(SIGTERM);
  notify.ReceiveUntil("STOPPING=1");
  EXPECT_EQ(run.WaitExit(), 0) << run.ErrorOutput();
}

}  // namespace
}  // namespace ss::startup::test
