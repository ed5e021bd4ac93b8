// The listening port over loopback: opening and closing, the thread cache,
// the port's settings, and a connection that cannot get a thread.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "ServingFixture.h"
#include "TestClasses.h"
#include "dispatch/SocketDispatcherThread.h"
#include "platform/base/Errors.h"
#include "platform/net/ListenSocket.h"

namespace ss::dispatch::test {
namespace {

using namespace std::chrono_literals;

class SocketDispatcherTest : public ServingFixture {
 protected:
  // Connects and makes one call, so the connection is surely being served.
  std::unique_ptr<TTestClient> Served(TSocketDispatcher& port) {
    auto client = std::make_unique<TTestClient>(port.LocalPort());
    const com::LONG id = client->Create(u"SocketServer.DispatchTest");
    EXPECT_EQ(client->Invoke(id, kAddMethod, {1}), 2);
    return client;
  }
  // The ThreadSerial of each console row. The tests below expect serials counted from 1 in the
  // order threads are made, so a repeated serial means a thread came back from the cache.
  std::set<std::uint64_t> RowSerials() {
    std::set<std::uint64_t> serials;
    for (const auto& row : FRows.Rows()) serials.insert(row.ThreadSerial);
    return serials;
  }
};

// One connection must give exactly one row. After the client closes, WaitForRows(0) serves the
// test thread's queue until the connection thread's removal of its row is handled there.
TEST_F(SocketDispatcherTest, ServesACallAndListsTheConnection) {
  TSocketDispatcher& port = OpenPort();
  ASSERT_TRUE(port.Active());
  ASSERT_NE(port.LocalPort(), 0);
  TTestClient client(port.LocalPort());
  const com::LONG id = client.Create(u"SocketServer.DispatchTest");
  EXPECT_EQ(client.Invoke(id, kAddMethod, {41}), 42);

  ASSERT_EQ(FRows.RowCount(), 1);
  const TConnectionRow row = FRows.Rows().front();
  EXPECT_EQ(row.LocalPort, port.LocalPort());
  EXPECT_EQ(row.Address, "127.0.0.1");
  EXPECT_EQ(row.Host, "(Not Shown)");
  EXPECT_EQ(FRows.UserStatus(), "当前  1  用户连接");
  EXPECT_EQ(port.ActiveConnections(), 1);

  client.Close();
  EXPECT_TRUE(WaitForRows(0));
  EXPECT_TRUE(ServeUntil([&] { return port.ActiveConnections() == 0; }));
}

TEST_F(SocketDispatcherTest, InProcessObjectsLiveOnTheConnectionThread) {
  TSocketDispatcher& port = OpenPort();
  TTestClient client(port.LocalPort());
  const com::LONG id = client.Create(u"SocketServer.DispatchTest");
  const com::LONG first = client.Invoke(id, kThreadIdMethod);
  EXPECT_EQ(client.Invoke(id, kThreadIdMethod), first);
  // The object answers with the id of the thread it runs on. It matches across both calls but
  // differs from the test thread's id.
  EXPECT_NE(first, static_cast<com::LONG>(::gettid()));
  // A second connection has a thread of its own.
  TTestClient other(port.LocalPort());
  EXPECT_NE(other.Invoke(other.Create(u"SocketServer.DispatchTest"), kThreadIdMethod), first);
}

TEST_F(SocketDispatcherTest, CacheSizeZeroMakesAThreadPerConnection) {
  // With cache size 0, three clients at once need three threads, and each thread ends when its
  // client goes. So the fourth client makes thread number 4.
  TSocketDispatcher& port = OpenPort(0);
  {
    auto a = Served(port), b = Served(port), c = Served(port);
    EXPECT_EQ(port.ThreadCount(), 3);
  }
  EXPECT_TRUE(ServeUntil([&] { return port.ThreadCount() == 0; }));
  auto d = Served(port);
  EXPECT_EQ(port.ThreadsMade(), 4u);
}

TEST_F(SocketDispatcherTest, CacheSizeTwoKeepsTheFirstTwoThreads) {
  TSocketDispatcher& port = OpenPort(2);
  {
    auto a = Served(port), b = Served(port), c = Served(port);
    // With cache size 2, three clients give serials 1 to 3. After they close, threads 1 and 2 stay
    // idle and thread 3 ends.
    EXPECT_EQ(RowSerials(), (std::set<std::uint64_t>{1, 2, 3}));
  }
  ASSERT_TRUE(ServeUntil([&] { return port.ThreadCount() == 2 && port.IdleThreadCount() == 2; }));
  EXPECT_TRUE(WaitForRows(0));

  // d and e reuse threads 1 and 2, so ThreadsMade stays at 3. f finds the cache empty and makes
  // thread 4.
  auto d = Served(port), e = Served(port);
  EXPECT_EQ(port.ThreadsMade(), 3u) << "served from the cache";
  EXPECT_EQ(RowSerials(), (std::set<std::uint64_t>{1, 2}));
  auto f = Served(port);
  EXPECT_EQ(port.ThreadsMade(), 4u);
  EXPECT_EQ(RowSerials(), (std::set<std::uint64_t>{1, 2, 4}));
}

TEST_F(SocketDispatcherTest, LoweringTheCacheSizeRemarksTheThreadsInListOrder) {
  TSocketDispatcher& port = OpenPort(10);
  {
    auto a = Served(port), b = Served(port), c = Served(port);
    // All three threads are busy when the size drops. Only the first in the list stays cached, so
    // after the clients go one idle thread remains, and d reuses serial 1.
    port.SetThreadCacheSize(1);  // min(10, 1): only the first stays marked
  }
  ASSERT_TRUE(ServeUntil([&] { return port.ThreadCount() == 1 && port.IdleThreadCount() == 1; }));
  auto d = Served(port);
  EXPECT_EQ(RowSerials(), (std::set<std::uint64_t>{1}));
}

// With threads idle in the cache, one of them accepts the next connection
// itself (no hand-over from the accept thread) and passes that role on.
TEST_F(SocketDispatcherTest, IdleCachedThreadsAcceptTheNextConnectionsThemselves) {
  TSocketDispatcher& port = OpenPort(10);
  { auto a = Served(port), b = Served(port), c = Served(port); }
  ASSERT_TRUE(ServeUntil([&] { return port.ThreadCount() == 3 && port.IdleThreadCount() == 3; }));
  EXPECT_TRUE(WaitForRows(0));

  // Each round waits until all three threads are idle again before the next client. So each
  // connection must come from the cache, and at least one must be accepted by an idle thread
  // itself, as ConnectionsTakenByThreads shows.
  for (int i = 0; i < 30; ++i) {
    auto client = Served(port);
    EXPECT_EQ(FRows.RowCount(), 1);
    client->Close();
    ASSERT_TRUE(ServeUntil([&] { return port.ActiveConnections() == 0 && port.IdleThreadCount() == 3; }));
  }
  EXPECT_EQ(port.ThreadsMade(), 3u) << "every connection served from the cache";
  EXPECT_GT(port.ConnectionsTakenByThreads(), 0u);
  EXPECT_TRUE(WaitForRows(0));

  // Several at once: idle threads first, then new ones.
  {
    std::vector<std::unique_ptr<TTestClient>> held;
    // Five held clients use the three idle threads plus two new ones. With cache size 10, all five
    // stay idle afterwards, and ThreadsMade reaches 5.
    for (int i = 0; i < 5; ++i) held.push_back(Served(port));
    EXPECT_EQ(port.ActiveConnections(), 5);
    EXPECT_EQ(port.ThreadCount(), 5);
    EXPECT_EQ(RowSerials().size(), 5u);
  }
  EXPECT_TRUE(ServeUntil([&] { return port.ActiveConnections() == 0 && port.IdleThreadCount() == 5; }));
  EXPECT_EQ(port.ThreadsMade(), 5u);
}

// Closing while an idle thread waits to accept for the port: the close ends
// it like any other thread and frees the address at once.
TEST_F(SocketDispatcherTest, CloseEndsAThreadWaitingToAcceptAndFreesTheAddress) {
  TSocketDispatcher& port = OpenPort(10);
  { auto a = Served(port), b = Served(port); }
  ASSERT_TRUE(ServeUntil([&] { return port.IdleThreadCount() == 2; }));
  auto busy = Served(port);  // given to one idle thread; the other now accepts
  ASSERT_TRUE(ServeUntil([&] { return port.IdleThreadCount() == 1; }));
  const std::uint16_t number = port.LocalPort();

  // Close returns only after every thread has ended, the busy client's socket included. Binding a
  // new TListenSocket to the same number shows the address is free.
  port.Close();
  EXPECT_FALSE(port.Active());
  EXPECT_EQ(port.ThreadCount(), 0);
  EXPECT_EQ(port.ActiveConnections(), 0);
  EXPECT_TRUE(busy->Closed());
  net::TListenSocket other;
  EXPECT_NO_THROW(other.Open(number)) << "the address is free";
  other.Release();

  // After the reopen, "more" leaves one idle thread and "last" takes it, so two connections are
  // active.
  port.Open();
  auto again = Served(port);
  { auto more = Served(port); }
  EXPECT_TRUE(ServeUntil([&] { return port.IdleThreadCount() == 1; }));
  auto last = Served(port);
  EXPECT_EQ(port.ActiveConnections(), 2);
}

TEST_F(SocketDispatcherTest, CloseEndsBusyAndIdleThreadsAndRemovesTheirRows) {
  TSocketDispatcher& port = OpenPort(10);
  { auto idle = Served(port); }
  ASSERT_TRUE(ServeUntil([&] { return port.IdleThreadCount() == 1; }));
  auto busy = Served(port);
  // The idle thread left by the first client takes "busy", and "second" needs a new thread, which
  // brings the count to 2.
  ASSERT_EQ(port.ThreadCount(), 1) << "the cached thread serves the busy client";
  auto second = Served(port);
  ASSERT_EQ(port.ThreadCount(), 2);

  port.Close();
  EXPECT_FALSE(port.Active());
  EXPECT_EQ(port.ThreadCount(), 0);
  EXPECT_EQ(port.ActiveConnections(), 0);
  EXPECT_EQ(FRows.RowCount(), 0) << "rows go before Close returns";
  EXPECT_TRUE(busy->Closed());
  EXPECT_TRUE(second->Closed());
  // The cache size reads 10 again once Close has returned.
  EXPECT_EQ(port.ThreadCacheSize(), 10) << "restored after the close";
}

TEST_F(SocketDispatcherTest, ReopenedPortServesWithNewSettings) {
  TSocketDispatcher& port = OpenPort(10);
  { auto a = Served(port); }
  port.Close();
  // Settings changed between Close and Open apply to the reopened port. With cache 0, b's thread
  // ends. ThreadsMade keeps counting across the reopen, so one old thread plus one new one gives
  // 2.
  port.SetThreadCacheSize(0);
  port.Open();
  { auto b = Served(port); }
  EXPECT_TRUE(ServeUntil([&] { return port.ThreadCount() == 0; }));
  EXPECT_EQ(port.ThreadsMade(), 2u);
}

TEST_F(SocketDispatcherTest, PortCannotChangeWhileListening) {
  TSocketDispatcher& port = OpenPort();
  try {
    // Any different value throws while the port is listening. Setting the current value (the next
    // call) does not.
    port.SetPort(port.Port() + 1);
    FAIL() << "no error";
  } catch (const EError& e) {
    EXPECT_STREQ(e.what(), "Can't change value while socket is active");
  }
  port.SetPort(port.Port());  // the same value is no change
  port.Close();
  port.SetPort(65536);  // another value, and still a port the system chooses
  EXPECT_NO_THROW(port.Open());
  EXPECT_NE(port.LocalPort(), 0);
}

TEST_F(SocketDispatcherTest, ListensOnTheLowSixteenBitsOfPort) {
  // 65536's low sixteen bits are 0: the system chooses the port.
  TSocketDispatcher port(Context());
  port.SetPort(65536);
  port.Open();
  EXPECT_NE(port.LocalPort(), 0);
  // The listening port uses only the low sixteen bits, but Port() keeps the full value.
  EXPECT_EQ(port.Port(), 65536);
  TTestClient client(port.LocalPort());
  EXPECT_EQ(client.Invoke(client.Create(u"SocketServer.DispatchTest"), kAddMethod, {1}), 2);
}

TEST_F(SocketDispatcherTest, PortInUseFailsWithTheBindErrorAndStaysInactive) {
  TSocketDispatcher& first = OpenPort();
  TSocketDispatcher second(Context());
  // This takes the first port's actual number, so the bind clashes.
  second.SetPort(first.LocalPort());
  try {
    second.Open();
    FAIL() << "no error";
  } catch (const EError& e) {
    EXPECT_STREQ(e.what(),
                 "Windows socket error: Only one usage of each socket address (protocol/network address/port) is "
                 "normally permitted. (10048), on API 'bind'");
  }
  // The failed Open leaves the object closed, and the same object can open once the first port
  // lets the number go.
  EXPECT_FALSE(second.Active());
  first.Close();
  EXPECT_NO_THROW(second.Open()) << "may be opened again later";
  EXPECT_TRUE(second.Active());
}

TEST_F(SocketDispatcherTest, AConnectionWithoutAThreadIsRefusedAndReportedOnce) {
  // 1440 minutes is no time of day: no connection thread can be made.
  TSocketDispatcher& port = OpenPort(10, 1440);
  TTestClient first(port.LocalPort());
  EXPECT_TRUE(first.Closed());
  TTestClient second(port.LocalPort());
  EXPECT_TRUE(second.Closed()) << "the port still accepts, and refuses alike";
  // Both clients were accepted and dropped, yet only one error is expected. ServeFor gives any
  // late second report 50 ms to arrive before the count is checked.
  ASSERT_TRUE(ServeUntil([&] { return !FErrors.ErrorsSoFar().empty(); }));
  ServeFor(50ms);
  ASSERT_EQ(FErrors.ErrorsSoFar().size(), 1u);
  EXPECT_NE(FErrors.ErrorsSoFar()[0].find("Invalid argument to time encode"), std::string::npos) << FErrors.ErrorsSoFar()[0];
  EXPECT_TRUE(port.Active());
  EXPECT_EQ(port.ActiveConnections(), 0);
  EXPECT_EQ(port.ThreadCount(), 0);

  port.Close();
  // 1439 minutes is the largest timeout shown to work: after the reopen, a client is served
  // normally.
  port.SetTimeout(1439);
  port.Open();
  TTestClient fixed(port.LocalPort());
  EXPECT_EQ(fixed.Invoke(fixed.Create(u"SocketServer.DispatchTest"), kAddMethod, {6}), 7);
}

TEST_F(SocketDispatcherTest, AClosedPortBindsAgainAtOnceWhileItsConnectionsLinger) {
  TSocketDispatcher& port = OpenPort();
  const int number = port.LocalPort();
  port.Close();
  port.SetPort(number);
  port.Open();
  auto client = Served(port);
  // The server closes first, so its side of the connection lingers.
  port.Close();
  EXPECT_TRUE(client->Closed());
  EXPECT_NO_THROW(port.Open());
  EXPECT_EQ(port.LocalPort(), number);
  auto again = Served(port);
}

TEST_F(SocketDispatcherTest, AClosedPortFreesItsAddressForAnyOtherProgram) {
  TSocketDispatcher& port = OpenPort();
  auto client = Served(port);
  const std::uint16_t number = port.LocalPort();
  client.reset();
  // Here the client closes first, and the wait for no rows ensures the server side has seen it. So
  // an ordinary socket without SO_REUSEADDR can bind the number once Close returns.
  ASSERT_TRUE(WaitForRows(0));
  port.Close();
  // Another program, without SO_REUSEADDR, binds and listens on the port
  // while this one stays closed.
  const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(other, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(number);
  EXPECT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  EXPECT_EQ(::listen(other, 1), 0);
  ::close(other);
}

TEST_F(SocketDispatcherTest, TheConsoleDisconnectsAClientByClosingItsSocket) {
  // As a console that shows rows has it: a row's thread and socket stay
  // while the main thread holds the row.
  FRows.SetRowsFromAnyThread(false);
  TSocketDispatcher& port = OpenPort();
  auto chosen = Served(port);
  auto other = Served(port);
  ASSERT_EQ(FRows.RowCount(), 2);
  {
    // The client socket is closed from the test thread while SocketLock is held. The connection's
    // own thread then ends the connection and removes its row, and the other client is unaffected.
    std::lock_guard lock(port.SocketLock());
    FRows.Rows().front().Thread->ClientSocket()->Close();
  }
  EXPECT_TRUE(chosen->Closed());
  EXPECT_TRUE(WaitForRows(1)) << "the thread removes its own row";
  EXPECT_EQ(other->Invoke(other->Create(u"SocketServer.DispatchTest"), kAddMethod, {1}), 2);
}

TEST_F(SocketDispatcherTest, ClosingAClosedPortDoesNothing) {
  TSocketDispatcher port(Context());
  // Close on a port that was never opened does not throw, and LocalPort stays 0.
  EXPECT_NO_THROW(port.Close());
  EXPECT_FALSE(port.Active());
  EXPECT_EQ(port.LocalPort(), 0);
}

}  // namespace
}  // namespace ss::dispatch::test
