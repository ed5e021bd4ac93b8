// The socket layer over loopback: data both ways, would-block, closes from
// another thread, and failures worded as the system's own.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "platform/base/Fd.h"
#include "platform/net/HostNames.h"
#include "platform/net/ListenSocket.h"
#include "platform/net/SocketError.h"
#include "platform/net/WinSocket.h"
#include "support/RefusingPort.h"
#include "support/ThreadState.h"
#include "support/WaitUntil.h"

namespace ss::net {
namespace {

using namespace std::chrono_literals;
using ss::testing::KernelThreadId;
using ss::testing::ThreadIsAsleep;
using ss::testing::WaitUntil;

// A listening socket on a free port with one accepted connection pair.
struct TLoopbackPair {
  TListenSocket listener;
  std::unique_ptr<TWinSocket> client = std::make_unique<TWinSocket>();
  std::unique_ptr<TWinSocket> server;

  TLoopbackPair() {
    listener.Open(0);
    client->Connect("127.0.0.1", listener.LocalPort());
    server = std::make_unique<TWinSocket>(listener.Accept());
  }
};

TEST(SocketTest, DataTravelsBothWaysAndEndsWithZeroOnClose) {
  TLoopbackPair pair;
  ASSERT_TRUE(pair.server->Connected());
  EXPECT_EQ(pair.client->SendBuf("hello", 5), 5);
  EXPECT_TRUE(pair.server->WaitForData(1'000'000));
  char buf[16] = {};
  EXPECT_EQ(pair.server->ReceiveBuf(buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  EXPECT_EQ(pair.server->LocalPort(), pair.listener.LocalPort());
  EXPECT_EQ(pair.server->RemoteAddress(), "127.0.0.1");
  EXPECT_EQ(pair.server->RemotePort(), pair.client->LocalPort());

  pair.client.reset();  // the peer goes away
  EXPECT_TRUE(pair.server->WaitForData(1'000'000));
  EXPECT_EQ(pair.server->ReceiveBuf(buf, sizeof buf), 0);
}

TEST(SocketTest, NonBlockingReceiveReportsWouldBlockAndShortWaitReturnsAtOnce) {
  TLoopbackPair pair;
  pair.server->SetNonBlocking(true);
  char buf[4];
  EXPECT_EQ(pair.server->ReceiveBuf(buf, sizeof buf), TWinSocket::kWouldBlock);
  EXPECT_FALSE(pair.server->WaitForData(1));
  EXPECT_EQ(pair.server->ReceiveBuf(buf, 0), 0);
  EXPECT_EQ(pair.server->ReceiveBuf(buf, -3), 0);
}

TEST(SocketTest, CloseFromAnotherThreadWakesABlockedReceive) {
  TLoopbackPair pair;
  const pid_t receiver = KernelThreadId();
  std::thread closer([&] {
    EXPECT_TRUE(WaitUntil([&] { return ThreadIsAsleep(receiver); }, 10s)) << "the receive never blocked";
    pair.server->Close();
  });
  char buf[4];
  EXPECT_EQ(pair.server->ReceiveBuf(buf, sizeof buf), 0);  // blocking socket, woken by Close
  closer.join();
  EXPECT_FALSE(pair.server->Connected());
  EXPECT_EQ(pair.server->SendBuf("x", 1), 0);
  pair.server->Close();  // a second close does nothing
}

TEST(SocketTest, CloseEndsAPendingAccept) {
  TListenSocket listener;
  listener.Open(0);
  const pid_t acceptor = KernelThreadId();
  std::thread closer([&] {
    EXPECT_TRUE(WaitUntil([&] { return ThreadIsAsleep(acceptor); }, 10s)) << "the accept never blocked";
    listener.Close();
  });
  EXPECT_EQ(listener.Accept(), -1);
  closer.join();
  EXPECT_FALSE(listener.Listening());
}

TEST(SocketTest, BindingAPortInUseIsWordedAsTheSystemDoes) {
  // Another program's listener: no SO_REUSEADDR sharing of a listening port.
  TListenSocket first;
  first.Open(0);
  TListenSocket second;
  try {
    second.Open(first.LocalPort());
    FAIL() << "bind succeeded";
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.ErrorCode(), WSAEADDRINUSE);
    EXPECT_STREQ(e.what(),
                 "Windows socket error: Only one usage of each socket address (protocol/network address/port) is "
                 "normally permitted. (10048), on API 'bind'");
  }
  EXPECT_FALSE(second.Listening());
  second.Open(0);  // can be opened again later
  EXPECT_TRUE(second.Listening());
}

TEST(SocketTest, ClosedPortReopensAtOnceWhileOldConnectionsLinger) {
  std::uint16_t port;
  {
    TLoopbackPair pair;
    port = pair.listener.LocalPort();
    pair.server->Close();  // server side closes first: its end enters TIME_WAIT
  }
  TListenSocket again;
  EXPECT_NO_THROW(again.Open(port));
}

TEST(SocketTest, ConnectingToNoListenerIsRefused) {
  const ss::testing::TRefusingPort port;
  TWinSocket s;
  try {
    s.Connect("127.0.0.1", port.Port());
    FAIL() << "connected";
  } catch (const ESocketError& e) {
    EXPECT_EQ(e.ErrorCode(), WSAECONNREFUSED);
    EXPECT_NE(std::string(e.what()).find("on API 'connect'"), std::string::npos);
  }
  EXPECT_FALSE(s.Connected());
}

TEST(SocketTest, ABurstOfConnectsWaitsInTheQueueWithoutBeingAccepted) {
  TListenSocket listener;
  listener.Open(0);
  tcp_info info{};
  socklen_t size = sizeof info;
  ASSERT_EQ(::getsockopt(listener.Handle(), IPPROTO_TCP, TCP_INFO, &info, &size), 0);
  // For a listening socket the system reports its queue's capacity here.
  EXPECT_EQ(static_cast<int>(info.tcpi_sacked), TListenSocket::SystemBacklog());
  EXPECT_GE(TListenSocket::SystemBacklog(), 128);

  // Far more connects than a small queue holds, none accepted yet: each is
  // complete at once, none left to the system's retry a second later.
  constexpr int kBurst = 100;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(listener.LocalPort());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<base::TFd> clients;
  for (int i = 0; i < kBurst; ++i) {
    // Not blocking: a connect the queue could not take must fail the test,
    // not wait for the system's retries.
    clients.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(clients.back());
    const int rc = ::connect(clients.back().Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << std::strerror(errno);
  }
  ASSERT_TRUE(ss::testing::WaitUntil(
      [&] {
        tcp_info now{};
        socklen_t length = sizeof now;
        return ::getsockopt(listener.Handle(), IPPROTO_TCP, TCP_INFO, &now, &length) == 0 &&
               static_cast<int>(now.tcpi_unacked) == kBurst;
      },
      10s));
  for (int i = 0; i < kBurst; ++i) {
    base::TFd accepted(listener.Accept());
    EXPECT_TRUE(accepted);
  }
}

TEST(SocketTest, ErrnoValuesMapToWinSockCodes) {
  struct Case {
    int err;
    int code;
  } cases[] = {{EADDRINUSE, WSAEADDRINUSE}, {ECONNRESET, WSAECONNRESET}, {EPIPE, WSAECONNABORTED},
               {ECONNREFUSED, WSAECONNREFUSED}, {EAGAIN, WSAEWOULDBLOCK}, {ENOTCONN, WSAENOTCONN}};
  for (const Case& c : cases) EXPECT_EQ(WinSockCodeFromErrno(c.err), c.code) << c.err;
}

TEST(HostNamesTest, TheResolverNamesLoopbackAndNothingForAText) {
  EXPECT_FALSE(LookupHostName("127.0.0.1").empty());
  EXPECT_EQ(LookupHostName("not an address"), "");
  EXPECT_EQ(LookupHostName(""), "");
}

}  // namespace
}  // namespace ss::net
