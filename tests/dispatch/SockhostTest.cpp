// sockhost end to end: it serves the stored ports, prints them, and ends in
// order on SIGTERM or SIGINT.
#include <signal.h>

#include "ServingFixture.h"
#include "StoreHelpers.h"
#include "TestClasses.h"
#include "platform/net/ListenSocket.h"
#include "support/HostProcess.h"

namespace ss::dispatch::test {
namespace {

using testing::THostProcess;

class SockhostTest : public ServingFixture, public ::testing::WithParamInterface<int> {};

TEST_P(SockhostTest, ServesTheStoredPortsAndEndsInOrderOnASignal) {
  // Numbers whose low sixteen bits are 0: the host listens on two ports the
  // system chooses and prints them (the list's order is PortSettingsTest's).
  PutString("65536", "ThreadCacheSize", "0");
  PutString("131072", "Timeout", "0");
  THostProcess host(SS_SOCKHOST_PATH);
  const std::vector<std::uint16_t> ports = host.ListeningPorts(2);
  ASSERT_EQ(ports.size(), 2u) << host.ErrorOutput();
  EXPECT_NE(ports[0], 0);
  EXPECT_NE(ports[1], 0);
  EXPECT_NE(ports[0], ports[1]);

  TTestClient first(ports[0]), second(ports[1]);
  EXPECT_EQ(first.Invoke(first.Create(u"SocketServer.DispatchTest"), kAddMethod, {1}), 2);
  EXPECT_EQ(second.Invoke(second.Create(u"SocketServer.DispatchTest"), kAddMethod, {2}), 3);

  host.Signal(GetParam());
  EXPECT_EQ(host.WaitExit(), 0) << host.ErrorOutput();
  EXPECT_TRUE(first.Closed());
  EXPECT_TRUE(second.Closed());
  EXPECT_EQ(host.ErrorOutput(), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, SockhostTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT"); });

class SockhostStartTest : public ServingFixture {};

TEST_F(SockhostStartTest, ReportsALoadFailureAndEndsWithCodeOne) {
  net::TListenSocket holder;
  holder.Open(0);
  const std::string busy = std::to_string(holder.LocalPort());
  PutString(busy, "Port", busy);
  PutString("Settings", "ShowHost", "0");
  THostProcess host(SS_SOCKHOST_PATH);
  EXPECT_EQ(host.WaitExit(), 1);
  const std::string errors = host.ErrorOutput();
  EXPECT_NE(errors.find("[Error] 打开 " + busy + " 端口  发生: Windows socket error: "), std::string::npos) << errors;
  EXPECT_TRUE(host.ListeningPorts(1, std::chrono::milliseconds(100)).empty());
}

}  // namespace
}  // namespace ss::dispatch::test
