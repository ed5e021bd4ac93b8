// sockhost as its own process: it starts the COM server part before its
// ports, so a client of the host creates "pBrelSrvr.operationLayer" by
// ProgID or class id and runs SQL on the site database named in the
// database settings file; the registration switches end it at once, and with
// -Embedding it ends with its last object.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "appserver/SockhostFixture.h"
#include "client/Connection.h"
#include "platform/net/ListenSocket.h"
#include "platform/registry/RegistryApi.h"
#include "support/HostProcess.h"

namespace ss::appserver {
namespace {

using ss::testing::THostProcess;

using AppServerHostTest = testing::TSockhostFixture;

TEST_F(AppServerHostTest, ClientsCreateTheApplicationServerByProgIdAndClassId) {
  THostProcess host(SS_SOCKHOST_PATH);
  FPort = host.ListeningPort();
  ASSERT_NE(FPort, 0) << host.ErrorOutput();
  {
    client::TConnection connection("127.0.0.1", FPort);
    for (const char* name : {"pBrelSrvr.operationLayer", "{0581AE4D-1A5E-499A-8E1A-1581FCFDC407}"}) {
      client::TObject layer = connection.Create(name);
      EXPECT_TRUE(layer.Call("openqry", {u"SELECT ID FROM T"}).ToBool()) << name;
      EXPECT_FALSE(layer.Call("openqry", {u"UPDATE T SET V = V + 1"}).ToBool()) << name;
      EXPECT_TRUE(layer.Call("queryExec", {u"SELECT ID FROM T"}).ToBool()) << name;
    }
  }
  host.Signal(SIGTERM);
  EXPECT_EQ(host.WaitExit(), 0) << host.ErrorOutput();
  EXPECT_EQ(host.ErrorOutput().find("[Error]"), std::string::npos) << host.ErrorOutput();
  EXPECT_EQ(Scalar("SELECT V FROM T"), 2);  // the host's work is in the database
}

TEST_F(AppServerHostTest, StoppingWithObjectsAliveWarnsAndEnds) {
  THostProcess host(SS_SOCKHOST_PATH);
  FPort = host.ListeningPort();
  ASSERT_NE(FPort, 0) << host.ErrorOutput();
  client::TConnection connection("127.0.0.1", FPort);
  client::TObject layer = connection.Create("pBrelSrvr.operationLayer");
  host.Signal(SIGTERM);
  EXPECT_EQ(host.WaitExit(), 0);
  EXPECT_NE(host.ErrorOutput().find("[COM Server Warning] There are still active COM objects in this application."),
            std::string::npos)
      << host.ErrorOutput();
}

TEST_F(AppServerHostTest, EmbeddingHostEndsWithItsLastObject) {
  THostProcess host(SS_SOCKHOST_PATH, {"-Embedding"});
  FPort = host.ListeningPort();
  ASSERT_NE(FPort, 0) << host.ErrorOutput();
  {
    client::TConnection connection("127.0.0.1", FPort);
    client::TObject layer = connection.Create("pBrelSrvr.operationLayer");
    EXPECT_TRUE(layer.Call("openqry", {u"SELECT ID FROM T"}).ToBool());
  }  // the client goes and its object with it: the host ends by itself
  EXPECT_EQ(host.WaitExit(), 0) << host.ErrorOutput();
}

TEST_F(AppServerHostTest, RegistrationSwitchesEndTheHostAtOnce) {
  for (const char* flag : {"/REGSERVER", "-unregserver"}) {
    THostProcess host(SS_SOCKHOST_PATH, {flag});
    EXPECT_EQ(host.WaitExit(), 0) << flag << host.ErrorOutput();
    EXPECT_EQ(host.ListeningPort(std::chrono::milliseconds(100)), 0) << flag;
  }
  namespace reg = ss::registry;
  reg::HKEY key{};
  EXPECT_NE(reg::RegOpenKeyEx(reg::HKEY_CLASSES_ROOT, "pBrelSrvr.operationLayer", reg::KEY_READ, &key),
            reg::ERROR_SUCCESS);
}

}  // namespace
}  // namespace ss::appserver
