// Objects under the load of real clients: an object ends with its last
// release and a client that goes takes its objects with it at once; a
// client that floods creations and hangs up leaves nothing behind; the
// live-object limits refuse one creation and the server goes on; a creation
// the system refuses a descriptor or a thread fails alone; ending the
// objects is bounded even when one waits for a lock.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <thread>

#include "appserver/SocketServerFixture.h"
#include "appserver/SockhostFixture.h"
#include "client/ServerError.h"
#include "protocol/AppServerName.h"
#include "support/HostProcess.h"
#include "support/WaitUntil.h"

namespace ss::appserver {
namespace {

using namespace std::chrono_literals;
using client::TConnection;
using client::TObject;

constexpr const char* kProgId = protocol::kAppServerProgId;

// Sends `count` create requests at once on a new connection and closes it
// without reading a reply.
void SendCreatesAndHangUp(std::uint16_t port, int count) {
  const std::u16string name = protocol::kAppServerProgIdW;
  std::vector<std::uint8_t> frame = {0x04, 0xDA, 0, 0};
  const std::uint32_t payload = 8 + 2 * static_cast<std::uint32_t>(name.size());
  for (int i = 0; i < 4; ++i) frame.push_back(static_cast<std::uint8_t>(payload >> (8 * i)));
  for (std::uint8_t byte : {8, 0, 0, 0, static_cast<int>(name.size()), 0, 0, 0}) frame.push_back(byte);
  for (char16_t c : name) {
    frame.push_back(static_cast<std::uint8_t>(c));
    frame.push_back(0);
  }
  std::vector<std::uint8_t> all;
  for (int i = 0; i < count; ++i) all.insert(all.end(), frame.begin(), frame.end());
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::send(fd, all.data(), all.size(), MSG_NOSIGNAL), static_cast<ssize_t>(all.size()));
  ::close(fd);
}

class ObjectLifeTest : public testing::TSocketServerFixture {
 protected:
  // The message of the error reply a creation gets; "" when it succeeds.
  static std::string CreationRefusal(TConnection& connection, std::vector<TObject>& held) {
    try {
      held.push_back(connection.Create(kProgId));
      return "";
    } catch (const client::EServerError& error) {
      return error.what();
    }
  }
};

TEST_F(ObjectLifeTest, ObjectCountIsZeroSoonAfterTheClientDisconnects) {
  FSettings.WatchInterval = kConnectionWatchInterval;  // the real 2000 ms: no tick may stand in
  StartServing();
  for (int round = 0; round < 3; ++round) {
    RunClient([&](TConnection& connection) {
      TObject layer = connection.Create(kProgId);
      EXPECT_TRUE(layer.Call("openqry", {u"SELECT 1 FROM RDB$DATABASE"}).ToBool());
    });
    const auto gone = std::chrono::steady_clock::now();
    EXPECT_TRUE(ServeWhile([&] { return FServer->ObjectCount() == 0; }, 2000ms));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - gone);
    EXPECT_LT(took.count(), 100) << "round " << round;
  }
}

TEST_F(ObjectLifeTest, AConnectionThatSendsCreationsAndHangsUpLeavesNoObjectBehind) {
  StartServing();
  for (int client = 0; client < 5; ++client) SendCreatesAndHangUp(Port(), 30);
  EXPECT_TRUE(ServeWhile([&] { return FServer->ObjectCount() == 0 && FServer->LiveObjectThreads() == 0; }, 5s))
      << FServer->ObjectCount() << " objects, " << FServer->LiveObjectThreads() << " threads";
  EXPECT_TRUE(ServeWhile([&] { return ObjectAttachments() == 0; }, 5s));
  RunClient([&](TConnection& connection) {  // and the server serves the next client
    EXPECT_TRUE(connection.Create(kProgId).Call("openqry", {u"SELECT 1 FROM RDB$DATABASE"}).ToBool());
  });
}

TEST_F(ObjectLifeTest, LimitsRefuseOneCreationAndTheServerGoesOn) {
  FLimits = TObjectLimits{3, 2};
  StartServing();
  std::vector<TObject> first;
  std::vector<TObject> second;
  std::unique_ptr<TConnection> firstConnection;
  RunClient([&](TConnection&) {
    firstConnection = std::make_unique<TConnection>("127.0.0.1", Port());
    EXPECT_EQ(CreationRefusal(*firstConnection, first), "");
    EXPECT_EQ(CreationRefusal(*firstConnection, first), "");
    EXPECT_EQ(CreationRefusal(*firstConnection, first),
              "No more objects can be created on this connection: it already holds its limit of 2 objects");
  });
  RunClient([&](TConnection& connection) {
    EXPECT_EQ(CreationRefusal(connection, second), "");
    EXPECT_EQ(CreationRefusal(connection, second),
              "No more objects can be created: the server already holds its limit of 3 objects");
    // The objects held go on working; a release makes room again.
    EXPECT_TRUE(first.at(0).Call("openqry", {u"SELECT 1 FROM RDB$DATABASE"}).ToBool());
    first.pop_back();
    EXPECT_TRUE(ss::testing::WaitUntil([&] { return FServer->LiveObjectThreads() < 3; }, 5s));
    EXPECT_EQ(CreationRefusal(connection, second), "");
    first.clear();
    second.clear();
    firstConnection.reset();
  });
  EXPECT_TRUE(ServeWhile([&] { return FServer->ObjectCount() == 0; }, 5s));
  EXPECT_EQ(FReports->ErrorsSoFar().size(), 0u);  // a limit is the client's business, not the operator's
}

TEST_F(ObjectLifeTest, EndingTheObjectsCancelsAStatementThatWaitsForALock) {
  Exec("CREATE TABLE T (ID INTEGER, V INTEGER)");
  Exec("INSERT INTO T VALUES (1, 0)");
  Exec("INSERT INTO T VALUES (2, 0)");
  FEndGrace = 300ms;
  StartServing();
  com::TEvent locked;
  com::TEvent release;
  TClient holder(*this, [&](TConnection& connection) {
    TObject layer = connection.Create(kProgId);
    // The cursor stays open on its first row, which it has locked.
    EXPECT_TRUE(layer.Call("openqry", {u"SELECT ID FROM T WITH LOCK"}).ToBool());
    locked.Set();
    release.Wait(30'000);
  });
  ASSERT_TRUE(com::WaitForEventServing(locked, 30'000));
  std::atomic<bool> answered{false};
  TClient waiter(*this, [&](TConnection& connection) {
    TObject layer = connection.Create(kProgId);
    try {
      layer.Call("queryExec", {u"UPDATE T SET V = 1 WHERE ID = 1"});  // waits for the lock
    } catch (const std::exception&) {
      // an object that has gone answers with an error: as good as an answer
    }
    answered = true;
  });
  EXPECT_TRUE(ServeWhile(
      [&] { return Scalar("SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$STATE <> 0 AND "
                          "MON$SQL_TEXT STARTING WITH 'UPDATE T'") == 1; },
      10s));
  const auto start = std::chrono::steady_clock::now();
  FServer->EndObjects();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 5s);  // two grace times and the cancel, not for ever
  EXPECT_EQ(FServer->LiveObjectThreads(), 0u);
  EXPECT_TRUE(ServeWhile([&] { return answered.load(); }, 10s));
  release.Set();
  holder.Join(30s);
  waiter.Join(30s);
}

// ---- sockhost as its own process ---------------------------------------------------

using ObjectHostTest = testing::TSockhostFixture;

TEST_F(ObjectHostTest, StoppingRightAfterTheLastClientLeftGivesNoWarning) {
  ss::testing::THostProcess host(SS_SOCKHOST_PATH);
  FPort = host.ListeningPort();
  ASSERT_NE(FPort, 0) << host.ErrorOutput();
  {
    TConnection connection("127.0.0.1", FPort);
    TObject layer = connection.Create(kProgId);
    EXPECT_TRUE(layer.Call("openqry", {u"SELECT ID FROM T"}).ToBool());
  }
  std::this_thread::sleep_for(100ms);  // the bound the object's end keeps
  host.Signal(SIGTERM);
  EXPECT_EQ(host.WaitExit(), 0);
  EXPECT_EQ(host.ErrorOutput().find("COM Server Warning"), std::string::npos) << host.ErrorOutput();
}

long OpenDescriptors(pid_t pid) {
  long count = 0;
  if (DIR* folder = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (const dirent* entry = ::readdir(folder)) count += entry->d_name[0] != '.';
    ::closedir(folder);
  }
  return count;
}

long VirtualBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7)) * 1024;
  return -1;
}

struct TRefusalCase {
  const char* Name;
  int Resource;                   // the limit lowered in the host
  long (*Current)(pid_t);         // what it holds now
  long Headroom;                  // how much more it may take
  const char* Expected;           // in the error reply
};

class SystemRefusalTest : public testing::TSockhostFixture, public ::testing::WithParamInterface<TRefusalCase> {};

TEST_P(SystemRefusalTest, ACreationTheSystemRefusesFailsAloneAndTheServerGoesOn) {
  const TRefusalCase& refusal = GetParam();
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SS_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(SS_ADDRESS_SANITIZER)
  // The undefined-behaviour checker built in with the address checker needs
  // a pipe of its own to read an object's type; in a host without a
  // descriptor to spare it takes the refusal's exception for a broken object
  // and stops the host. The address-space case covers that build.
  if (refusal.Resource == RLIMIT_NOFILE) GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
  ss::testing::THostProcess host(SS_SOCKHOST_PATH);
  FPort = host.ListeningPort();
  ASSERT_NE(FPort, 0) << host.ErrorOutput();
  TConnection working("127.0.0.1", FPort);
  TObject layer = working.Create(kProgId);
  ASSERT_TRUE(layer.Call("openqry", {u"SELECT ID FROM T"}).ToBool());
  TConnection refused("127.0.0.1", FPort);
  refused.AppServerList();  // its connection thread is at work before the limit

  rlimit original{};
  ASSERT_EQ(::prlimit(host.Pid(), static_cast<__rlimit_resource>(refusal.Resource), nullptr, &original), 0);
  rlimit tight = original;
  tight.rlim_cur = static_cast<rlim_t>(refusal.Current(host.Pid()) + refusal.Headroom);
  ASSERT_EQ(::prlimit(host.Pid(), static_cast<__rlimit_resource>(refusal.Resource), &tight, nullptr), 0);
  for (int attempt = 0; attempt < 3; ++attempt) {
    try {
      refused.Create(kProgId);
      ADD_FAILURE() << "the creation succeeded under the lowered limit";
    } catch (const client::EServerError& error) {
      EXPECT_NE(std::string(error.what()).find(refusal.Expected), std::string::npos) << error.what();
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what() << "\n" << host.ErrorOutput();
      return;
    }
  }
  EXPECT_TRUE(layer.Call("openqry", {u"SELECT ID FROM T"}).ToBool());  // the other client works on
  ASSERT_EQ(::prlimit(host.Pid(), static_cast<__rlimit_resource>(refusal.Resource), &original, nullptr), 0);

  TObject later = refused.Create(kProgId);  // and the refused one, once the system gives again
  EXPECT_TRUE(later.Call("openqry", {u"SELECT ID FROM T"}).ToBool());
  later = TObject();
  layer = TObject();
  host.Signal(SIGTERM);
  EXPECT_EQ(host.WaitExit(), 0);
  const std::string errors = host.ErrorOutput();
  std::size_t lines = 0;
  for (std::size_t at = errors.find("Cannot create the object"); at != std::string::npos;
       at = errors.find("Cannot create the object", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << errors;  // one line for the burst
}

INSTANTIATE_TEST_SUITE_P(
    Resources, SystemRefusalTest,
    ::testing::Values(TRefusalCase{"Descriptors", RLIMIT_NOFILE, OpenDescriptors, 0, "Cannot create the object"},
                      TRefusalCase{"AddressSpace", RLIMIT_AS, VirtualBytes, 2 << 20,
                                   "Cannot start a thread for the object"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace ss::appserver
