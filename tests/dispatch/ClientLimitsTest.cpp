// What a client may cost before it is trusted, over loopback: a frame that
// stalls half-way, the first frame on a port with an interceptor (too large,
// too late), the caps on connections per port and per process, and the
// reports of each, once per burst.
#include <algorithm>

#include "ServingFixture.h"
#include "TestClasses.h"
#include "platform/text/Text.h"
#include "protocol/WireFormat.h"
#include "support/TestClasses.h"
#include "support/interceptor/RunLength.h"

namespace ss::dispatch::test {
namespace {

using namespace std::chrono_literals;
using ss::testing::operator+;

constexpr auto kQuiet = 300ms;  // several times any limit a test sets below

class ClientLimitsTest : public ServingFixture {
 protected:
  void SetUp() override {
    ServingFixture::SetUp();
    // Every test below creates SocketServer.DispatchTest objects, through ExpectServed or
    // CreateRequest, after the test classes are registered on the fixture's FRoot here.
    protocol::test::RegisterTestClasses(FRoot);
  }
  // A port made with context (the fixture's, with the test's limits).
  TSocketDispatcher& OpenPortWith(const TServingContext& context, const std::string& interceptor = "") {
    auto port = std::make_unique<TSocketDispatcher>(context);
    port->SetInterceptGUID(interceptor);
    port->Open();
    // FPorts owns each port until the fixture ends; the reference stays valid because moving the
    // unique_ptr does not move the dispatcher it owns.
    FPorts.push_back(std::move(port));
    return *FPorts.back();
  }
  // Reports that name text.
  std::vector<std::string> ReportsWith(const std::string& text) const {
    std::vector<std::string> found;
    for (const std::string& report : FErrors.ErrorsSoFar())
      if (report.find(text) != std::string::npos) found.push_back(report);
    return found;
  }
  // A served client: one object made and one call answered.
  static void ExpectServed(TTestClient& client) {
    // The added object must answer 2 to kAddMethod with the argument 1; anything else means the
    // client was not served.
    EXPECT_EQ(client.Invoke(client.Create(u"SocketServer.DispatchTest"), kAddMethod, {1}), 2);
  }
  // A request as the test interceptor sends it: the payload run-length coded.
  static TBytes Compressed(const TBytes& frame) {
    // A frame is an 8-byte header (action word, then payload size, each written by WriteLong) and
    // its payload; only the bytes after the header are coded, and the size at offset 4 is
    // rewritten to the coded length.
    const TBytes coded = protocol::test::RunLengthEncode(frame.data() + 8, frame.size() - 8);
    TBytes out(frame.begin(), frame.begin() + 8);
    protocol::WriteLong(out.data() + 4, static_cast<com::LONG>(coded.size()));
    out.insert(out.end(), coded.begin(), coded.end());
    return out;
  }
  // A header alone, so that a test can declare a payload size that the bytes it sends after it do
  // not match.
  static TBytes Header(com::LONG actionWord, com::LONG payloadSize) {
    TBytes header(8);
    protocol::WriteLong(header.data(), actionWord);
    protocol::WriteLong(header.data() + 4, payloadSize);
    return header;
  }
};

// ---- Frames that stall -------------------------------------------------------------

TEST_F(ClientLimitsTest, AFrameThatStallsHalfWayIsClosedAtTheLimitWhileIdleClientsStay) {
  TServingContext context = Context();
  context.FrameStallLimit = 100ms;
  TSocketDispatcher& port = OpenPortWith(context);  // Timeout 0: no idle limit
  TTestClient idle(port.LocalPort());
  TTestClient servedThenIdle(port.LocalPort());
  ExpectServed(servedThenIdle);
  TTestClient stalled(port.LocalPort());
  // The header declares 1000 payload bytes, but only 10 follow, so the frame stops part-way and
  // FrameStallLimit (100 ms) applies.
  stalled.Send(Header(0xDA04, 1000) + TBytes(10, 0x41));

  EXPECT_TRUE(stalled.Closed()) << "the frame's rest is waited for no longer than the limit";
  ASSERT_TRUE(ServeUntil([&] { return !ReportsWith("in the middle of a frame").empty(); }));
  EXPECT_NE(ReportsWith("in the middle of a frame")[0].find("the peer sent nothing for 100 ms"), std::string::npos);
  // This client never began a frame, so the stall limit does not touch it, and with Timeout 0
  // nothing else closes it.
  EXPECT_TRUE(idle.StaysOpen(kQuiet)) << "silence between frames is the Timeout's business";
  ExpectServed(idle);
  ExpectServed(servedThenIdle);
}

// ---- The first frame on a port with an interceptor --------------------------------

TEST_F(ClientLimitsTest, TheFirstFrameOnAnInterceptorPortIsHeldToItsSizeAndDeadline) {
  TServingContext context = Context();
  context.FirstFrameBytes = 4096;
  context.FirstFrameLimit = 150ms;
  // The stall limit is set far above the first-frame limits, so that only those can close the
  // clients below within the test.
  context.FrameStallLimit = 60s;
  TSocketDispatcher& port = OpenPortWith(context, protocol::test::kTestInterceptorClassIdText);

  struct TCase {
    const char* Name;
    TBytes Sent;
    const char* Reported;
  };
  // The 1 GiB header (1 << 30 = 1073741824 bytes) is refused for its size against FirstFrameBytes
  // 4096; sending nothing, or 20 of 100 payload bytes, is closed at the 150 ms FirstFrameLimit.
  const TCase cases[] = {
      {"a header declaring 1 GiB, then part of it", Header(0xDA04, 1 << 30) + TBytes(60'000, 0x41),
       "its first frame was refused (Invalid data packet: the frame declares 1073741824 bytes, more than the 4096"},
      {"nothing at all", {}, "the first frame was not whole within 150 ms"},
      {"half a small frame", Header(0xDA04, 100) + TBytes(20, 0x41), "the first frame was not whole within 150 ms"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FClock->AdvanceMinutes(1);  // past the burst interval: each case reports
    // The last two cases share one message, so each case waits for the count of matching reports
    // to grow past its count before it connected.
    const std::size_t before = ReportsWith(c.Reported).size();
    TTestClient client(port.LocalPort());
    if (!c.Sent.empty()) client.Send(c.Sent);
    EXPECT_TRUE(client.Closed());
    EXPECT_TRUE(ServeUntil([&] { return ReportsWith(c.Reported).size() > before; }));
  }

  // A client that speaks at once is served, its later frames without limits.
  TTestClient client(port.LocalPort());
  const TBytes reply = [&] {
    // On this port the payload must be run-length coded as the test interceptor codes it, so even
    // the first request goes through Compressed.
    client.Send(Compressed(CreateRequest(u"SocketServer.DispatchTest")));
    return client.ReceiveFrame();
  }();
  EXPECT_EQ(ss::testing::LongAt(reply, 0), 0xDB04);
  EXPECT_TRUE(client.StaysOpen(kQuiet)) << "the deadline went with the first frame";
  // 3000 arguments make a payload larger than FirstFrameBytes even after coding; the ASSERT_GT
  // makes sure of that, without which this check would prove nothing.
  const TBytes large = Compressed(InvokeRequest(1, kAddMethod, std::vector<com::LONG>(3000, 5)));
  ASSERT_GT(large.size(), 4096u + 8u);
  client.Send(large);
  // The mask keeps only the high byte, so any reply frame (0xDB..) passes, whichever action it
  // answers.
  EXPECT_EQ(ss::testing::LongAt(client.ReceiveFrame(), 0) & 0xFF00, 0xDB00) << "a later frame may be large";
  EXPECT_TRUE(client.StaysOpen(kQuiet));
}

// With no interceptor GUID, the 16-byte and 50 ms first-frame limits are not applied: a client
// silent for kQuiet (300 ms) stays open and is then served.
TEST_F(ClientLimitsTest, APortWithoutAnInterceptorHasNoFirstFrameLimits) {
  TServingContext context = Context();
  context.FirstFrameBytes = 16;
  context.FirstFrameLimit = 50ms;
  TSocketDispatcher& port = OpenPortWith(context);
  TTestClient client(port.LocalPort());
  EXPECT_TRUE(client.StaysOpen(kQuiet));
  ExpectServed(client);
}

// ---- Caps on connections ---------------------------------------------------------

TEST_F(ClientLimitsTest, ConnectionsOverACapAreRefusedClearlyWhileTheOthersGoOn) {
  struct TCase {
    const char* Name;
    int PortCap;
    int ProcessCap;
    const char* Refusal;
  };
  // A cap of 0 sets no limit: in the per-port case a client on the second port is still served,
  // and in the per-process case TConnectionQuota(2) is shared by both ports.
  const TCase cases[] = {
      {"per port", 2, 0, "The server serves as many connections on this port as it may (2); try again later"},
      {"per process, over two ports", 0, 2, "The server serves as many connections as it may (2); try again later"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Ports from the previous case are dropped, so that counts and the quota start afresh.
    FPorts.clear();
    TServingContext context = Context();
    context.MaxConnectionsPerPort = c.PortCap;
    context.Connections = std::make_shared<TConnectionQuota>(c.ProcessCap);
    TSocketDispatcher& first = OpenPortWith(context);
    TSocketDispatcher& second = OpenPortWith(context);
    const bool shared = c.ProcessCap > 0;

    auto one = std::make_unique<TTestClient>(first.LocalPort());
    ExpectServed(*one);
    // In the shared case the second client goes to the other port, so the first port refuses the
    // third while it holds only one connection itself, because the process total is already 2.
    TTestClient two(shared ? second.LocalPort() : first.LocalPort());
    ExpectServed(two);
    TTestClient refused(first.LocalPort());
    EXPECT_EQ(refused.ErrorFor(CreateRequest(u"SocketServer.DispatchTest")), c.Refusal);
    EXPECT_TRUE(refused.Closed());
    if (!shared) {
      TTestClient other(second.LocalPort());
      ExpectServed(other);
    }
    ExpectServed(two);
    // The refusal is counted only on the port that refused it.
    EXPECT_EQ(first.ConnectionsRefused(), 1u);

    // A place that comes free is taken by the next client.
    one.reset();
    // After the first client leaves, the first port holds 0 connections in the shared case, or 1
    // (client two) otherwise.
    ASSERT_TRUE(ServeUntil([&] { return first.ActiveConnections() == (shared ? 0 : 1); }));
    TTestClient next(first.LocalPort());
    ExpectServed(next);
    EXPECT_TRUE(first.Active() && second.Active());
  }
}

// Over the cap with idle threads in the cache: the thread accepting for the
// port refuses as the accept thread would, and goes on accepting.
TEST_F(ClientLimitsTest, AThreadAcceptingForThePortRefusesOverTheCap) {
  TServingContext context = Context();
  context.MaxConnectionsPerPort = 2;
  TSocketDispatcher& port = OpenPortWith(context);
  {
    TTestClient a(port.LocalPort()), b(port.LocalPort());
    ExpectServed(a);
    ExpectServed(b);
  }
  // Both clients have left, and their two threads wait idle in the cache, so the next connections
  // are taken by those threads.
  ASSERT_TRUE(ServeUntil([&] { return port.IdleThreadCount() == 2 && port.ActiveConnections() == 0; }));

  auto one = std::make_unique<TTestClient>(port.LocalPort());
  ExpectServed(*one);
  TTestClient two(port.LocalPort());  // taken by the idle thread accepting for the port
  ExpectServed(two);
  // A count above 0 shows that at least one connection was accepted by an idle thread rather than
  // by the accept thread.
  EXPECT_GT(port.ConnectionsTakenByThreads(), 0u);
  for (int i = 0; i < 3; ++i) {
    TTestClient refused(port.LocalPort());
    EXPECT_EQ(refused.ErrorFor(CreateRequest(u"SocketServer.DispatchTest")),
              "The server serves as many connections on this port as it may (2); try again later");
    EXPECT_TRUE(refused.Closed());
  }
  // All three refusals are counted, even though an idle thread was accepting for the port.
  EXPECT_EQ(port.ConnectionsRefused(), 3u);
  ExpectServed(two);

  one.reset();
  ASSERT_TRUE(ServeUntil([&] { return port.ActiveConnections() == 1; }));
  TTestClient next(port.LocalPort());
  ExpectServed(next);
  // Still 2: the cached threads served every client, including the one that came after a place
  // came free.
  EXPECT_EQ(port.ThreadsMade(), 2u);
}

TEST_F(ClientLimitsTest, ABurstOfRefusalsIsReportedOnceWithACount) {
  TServingContext context = Context();
  context.MaxConnectionsPerPort = 1;
  TSocketDispatcher& port = OpenPortWith(context);
  // With MaxConnectionsPerPort 1, this client holds the only place, so each of the five clients
  // below is refused.
  TTestClient holder(port.LocalPort());
  ExpectServed(holder);
  for (int i = 0; i < 5; ++i) {
    TTestClient refused(port.LocalPort());
    // The first long of all that arrives before the close must be 0xDB01, the error reply.
    EXPECT_EQ(ss::testing::LongAt(refused.ReceiveUntilClosed(), 0), 0xDB01) << "the refusal, then the end";
  }
  ASSERT_TRUE(ServeUntil([&] { return port.ConnectionsRefused() == 5; }));
  // Gives any further report lines time to appear before they are counted.
  ServeFor(50ms);
  std::vector<std::string> reports = ReportsWith("refused a connection");
  ASSERT_EQ(reports.size(), 1u) << "one line for the burst";
  EXPECT_NE(reports[0].find(text::Format("Port %d refused a connection from 127.0.0.1:", int{port.LocalPort()})),
            std::string::npos)
      << reports[0];

  // Past the burst interval, the next refusal is reported again, with a count of the ones held
  // back.
  FClock->AdvanceMinutes(1);
  TTestClient later(port.LocalPort());
  EXPECT_FALSE(later.ReceiveUntilClosed().empty());
  ASSERT_TRUE(ServeUntil([&] { return ReportsWith("refused a connection").size() == 2; }));
  reports = ReportsWith("refused a connection");
  // Five refusals in the burst, the first of them reported at once, leave 4 to be counted in this
  // line.
  EXPECT_NE(reports[1].find("(4 more such failures since the last report)"), std::string::npos) << reports[1];
  ExpectServed(holder);
}

}  // namespace
}  // namespace ss::dispatch::test
