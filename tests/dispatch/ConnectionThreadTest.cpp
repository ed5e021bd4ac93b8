// The connection thread over loopback: the idle limit (on a clock the test
// moves), a client that leaves, the objects a client held, the
// registered-only flag a thread keeps, calls into the client answered while
// the server waits, and errors that escape a connection.
#include <sys/socket.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "ServingFixture.h"
#include "TestClasses.h"
#include "dispatch/SocketDispatcherThread.h"
#include "platform/base/Errors.h"
#include "platform/comrt/MessageQueue.h"
#include "platform/text/Text.h"
#include "protocol/DataBlock.h"
#include "protocol/ReplyLoop.h"
#include "protocol/SocketTransport.h"
#include "protocol/WireFormat.h"

namespace ss::dispatch::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kQuiet = 60ms;  // long enough for several idle tests (5 ms each)

class ConnectionThreadTest : public ServingFixture {};

// ---- The idle limit --------------------------------------------------------------

TEST(IdleLimitTest, TimeOutMinutesBecomeATimeOfDay) {
  struct TCase {
    int Minutes;
    double Days;
  };
  for (const TCase& c : {TCase{0, 0.0}, TCase{1, 1.0 / 1440}, TCase{90, 90.0 / 1440}, TCase{1439, 1439.0 / 1440}}) {
    EXPECT_DOUBLE_EQ(EncodeIdleLimit(c.Minutes), c.Days) << c.Minutes;
  }
  for (int minutes : {-1, 1440, 100000}) {
    try {
      EncodeIdleLimit(minutes);
      ADD_FAILURE() << minutes << " encoded";
    } catch (const EError& e) {
      EXPECT_STREQ(e.what(), "Invalid argument to time encode");
    }
  }
}

TEST_F(ConnectionThreadTest, NoTimeOutKeepsASilentClientForever) {
  TSocketDispatcher& port = OpenPort(10, 0);
  TTestClient client(port.LocalPort());
  ASSERT_TRUE(WaitForRows(1));
  FClock->AdvanceMinutes(100000);
  EXPECT_TRUE(client.StaysOpen(kQuiet));
}

TEST_F(ConnectionThreadTest, AFreshThreadClosesASilentClientOnceTheLimitHasPassed) {
  TSocketDispatcher& port = OpenPort(10, 1);
  TTestClient client(port.LocalPort());
  ASSERT_TRUE(WaitForRows(1));
  FClock->AdvanceMinutes(0.9);
  EXPECT_TRUE(client.StaysOpen(kQuiet));
  FClock->AdvanceMinutes(0.2);
  EXPECT_TRUE(client.Closed());
  EXPECT_TRUE(WaitForRows(0));
}

TEST_F(ConnectionThreadTest, EachBlockRestartsTheIdleLimit) {
  TSocketDispatcher& port = OpenPort(10, 1);
  TTestClient client(port.LocalPort());
  const com::LONG id = client.Create(u"SocketServer.DispatchTest");
  FClock->AdvanceMinutes(0.9);
  EXPECT_EQ(client.Invoke(id, kAddMethod, {1}), 2);
  // The thread reads the clock once more right after the reply left.
  ServeFor(30ms);
  FClock->AdvanceMinutes(0.9);
  EXPECT_TRUE(client.StaysOpen(kQuiet)) << "1.8 minutes since connecting, 0.9 since the last block";
  FClock->AdvanceMinutes(0.2);
  EXPECT_TRUE(client.Closed());
}

TEST_F(ConnectionThreadTest, ACachedThreadStartsWithThePreviousActivityTime) {
  // Rows through the main thread, as a console that shows them has it: the
  // new client's row stays until the test has served the thread's removal.
  FRows.SetRowsFromAnyThread(false);
  TSocketDispatcher& port = OpenPort(10, 1);
  com::DATE previous = 0;
  {
    TTestClient first(port.LocalPort());
    EXPECT_EQ(first.Invoke(first.Create(u"SocketServer.DispatchTest"), kAddMethod, {1}), 2);
    previous = FClock->LocalNow();
  }
  ASSERT_TRUE(ServeUntil([&] { return port.IdleThreadCount() == 1; }));
  FClock->AdvanceMinutes(5);

  TTestClient second(port.LocalPort());
  ASSERT_TRUE(WaitForRows(1));
  EXPECT_EQ(port.ThreadsMade(), 1u) << "served by the cached thread";
  EXPECT_DOUBLE_EQ(FRows.Rows().front().ActivityTime, previous) << "the row shows the earlier time";
  // No time passes, yet the first idle test closes the new client.
  EXPECT_TRUE(second.Closed());
}

TEST_F(ConnectionThreadTest, AStepOfTheWallClockNeitherClosesEarlyNorKeepsLate) {
  TSocketDispatcher& port = OpenPort(10, 1);
  TTestClient client(port.LocalPort());
  ASSERT_TRUE(WaitForRows(1));
  // The local time jumps two hours ahead (a correction, a daylight-saving
  // change): no time has passed for the idle rule.
  FClock->StepWallClockMinutes(120);
  EXPECT_TRUE(client.StaysOpen(kQuiet));
  // And back by three: the minute that passes still counts in full.
  FClock->StepWallClockMinutes(-180);
  FClock->AdvanceMinutes(0.9);
  EXPECT_TRUE(client.StaysOpen(kQuiet));
  FClock->AdvanceMinutes(0.2);
  EXPECT_TRUE(client.Closed());
}

TEST_F(ConnectionThreadTest, TheRowShowsTheLastActivityInLocalTime) {
  TSocketDispatcher& port = OpenPort(10, 0);
  const com::DATE connected = FClock->LocalNow();
  TTestClient client(port.LocalPort());
  ASSERT_TRUE(WaitForRows(1));
  EXPECT_NEAR(FRows.Rows().front().ActivityTime, connected, 1e-9);
  const TSocketDispatcherThread* thread = FRows.Rows().front().Thread;
  FClock->AdvanceMinutes(3);
  FClock->StepWallClockMinutes(60);
  // Three minutes ago, on the local clock as it reads now.
  EXPECT_NEAR(thread->LastActivityTime(), connected + 60 * TManualServingClock::kMinute, 1e-9);
}

// Marks that it ran on the thread whose queue it was posted to.
class TRecordingTask final : public com::TMessageTask {
 public:
  explicit TRecordingTask(std::atomic<long>& ranOn) : FRanOn(ranOn) {}
  void Run() noexcept override { FRanOn = static_cast<long>(::gettid()); }

 private:
  std::atomic<long>& FRanOn;
};

TEST_F(ConnectionThreadTest, TheThreadsQueueIsServedWhileNoDataArrives) {
  TSocketDispatcher& port = OpenPort(10, 0);
  TTestClient client(port.LocalPort());
  const com::LONG threadId = client.Invoke(client.Create(u"SocketServer.DispatchTest"), kThreadIdMethod);
  auto queue = com::TMessageQueue::ForThread(static_cast<com::DWORD>(threadId));
  ASSERT_TRUE(queue);
  std::atomic<long> ranOn{0};
  ASSERT_TRUE(queue->PostTask(std::make_shared<TRecordingTask>(ranOn)));
  EXPECT_TRUE(ServeUntil([&] { return ranOn.load() != 0; }));
  EXPECT_EQ(ranOn.load(), threadId);
  EXPECT_TRUE(client.StaysOpen(kQuiet));
}

// ---- The end of a connection ------------------------------------------------------

TEST_F(ConnectionThreadTest, ABlockSentJustBeforeLeavingIsAnswered) {
  TSocketDispatcher& port = OpenPort(10);
  TTestClient client(port.LocalPort());
  client.Send(CreateRequest(u"SocketServer.DispatchTest"));
  client.CloseForWriting();
  const TFrame reply = client.Receive();
  EXPECT_EQ(reply.ActionWord, 0xDB04);
  EXPECT_TRUE(client.Closed());
  EXPECT_TRUE(WaitForRows(0));
  EXPECT_TRUE(ServeUntil([&] { return port.IdleThreadCount() == 1; })) << "back in the cache";
}

TEST_F(ConnectionThreadTest, TheClientsObjectsAreReleasedWhenItLeaves) {
  TSocketDispatcher& port = OpenPort(10);
  {
    TTestClient client(port.LocalPort());
    const com::LONG a = client.Create(u"SocketServer.DispatchTest");
    client.Create(u"SocketServer.DispatchTest");
    EXPECT_EQ(client.Invoke(a, kLiveMethod), 2);
  }
  ASSERT_TRUE(WaitForRows(0));
  TTestClient next(port.LocalPort());
  EXPECT_EQ(next.Invoke(next.Create(u"SocketServer.DispatchTest"), kLiveMethod), 1);
}

TEST_F(ConnectionThreadTest, AMalformedFrameClosesOnlyThatConnection) {
  TSocketDispatcher& port = OpenPort(10);
  TTestClient bad(port.LocalPort());
  TTestClient good(port.LocalPort());
  bad.Send(TPayloadWriter().Integer(1).Frame(0x0002));  // no marker
  EXPECT_TRUE(bad.Closed());
  EXPECT_EQ(good.Invoke(good.Create(u"SocketServer.DispatchTest"), kAddMethod, {2}), 3);
}

// ---- Registered objects only --------------------------------------------------------

TEST_F(ConnectionThreadTest, AThreadKeepsTheRegisteredOnlyValueItWasMadeWith) {
  const std::string refused = "Object not available: " + com::GuidToString(CLSID_DispatchUnmarked);
  TSocketDispatcher& port = OpenPort(10);
  FRows.SetRegisteredOnly(true);
  {
    TTestClient client(port.LocalPort());
    EXPECT_EQ(client.ErrorFor(CreateRequest(u"SocketServer.DispatchUnmarked")), refused);
    EXPECT_NO_THROW(client.Create(u"SocketServer.DispatchTest"));
  }
  ASSERT_TRUE(ServeUntil([&] { return port.IdleThreadCount() == 1; }));

  FRows.SetRegisteredOnly(false);
  TTestClient cached(port.LocalPort());
  EXPECT_EQ(cached.ErrorFor(CreateRequest(u"SocketServer.DispatchUnmarked")), refused) << "the cached thread";
  TTestClient fresh(port.LocalPort());
  EXPECT_NO_THROW(fresh.Create(u"SocketServer.DispatchUnmarked")) << "a new thread";

  std::vector<bool> flags;
  for (const auto& row : FRows.Rows()) flags.push_back(row.RegisteredOnly);
  EXPECT_EQ(flags, (std::vector<bool>{true, false}));
}

// ---- Calls into the client ------------------------------------------------------------

// Action 0x20 makes the server call the client (action 0x21 with the number
// it was given) and answer with the client's reply plus 1000.
constexpr com::LONG kCallClient = 0x20;
constexpr com::LONG kClientCall = 0x21;

// Action 0x22 answers with a payload of as many bytes as the number it was
// given.
constexpr com::LONG kLargeReply = 0x22;

class TCallingInterpreter final : public protocol::TDataBlockInterpreter {
 public:
  using TDataBlockInterpreter::TDataBlockInterpreter;

  bool ExtraAction(com::LONG action, protocol::IDataBlock* block) override {
    if (action == kLargeReply) {
      com::TVariant size;
      Codec().ReadValue(*block, size);
      block->Reset();
      const std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size.ToInt()), 0x5A);
      block->WriteBytes(bytes.data(), static_cast<com::LONG>(bytes.size()));
      Reply(*block, kLargeReply);
      return true;
    }
    if (action != kCallClient) return false;
    com::TVariant number;
    Codec().ReadValue(*block, number);
    com::TComPtr<protocol::IDataBlock> call = protocol::TDataBlock::Create();
    Codec().WriteValue(com::TVariant(number.ToInt()), *call);
    call->SetActionWord(protocol::CallMarker | kClientCall);
    com::TComPtr<protocol::IDataBlock> reply = SendSide().DeliverBlock(call.Get(), true);
    if (!reply) throw EError("the client went away");
    com::TVariant answer;
    Codec().ReadValue(*reply, answer);
    block->Reset();
    WriteInteger(*block, answer.ToInt() + 1000);
    Reply(*block, kCallClient);
    return true;
  }
};

class TCallingThread final : public TSocketDispatcherThread {
 public:
  // stallMicros: the transport's limit for a frame that stops part-way
  // (none when negative); the sending side's buffer is then small, so that
  // a large reply meets a full socket soon.
  TCallingThread(TSocketDispatcher& dispatcher, net::TWinSocket* socket, const TThreadSettings& settings,
                 std::int64_t stallMicros)
      : TSocketDispatcherThread(dispatcher, socket, settings), FStallMicros(stallMicros) {}

 protected:
  std::unique_ptr<protocol::TDataBlockInterpreter> MakeInterpreter(const std::string& checkValue) override {
    return std::make_unique<TCallingInterpreter>(com::TComPtr<protocol::ISendDataBlock>(this), checkValue);
  }
  com::TComPtr<protocol::ITransport> MakeTransport() override {
    com::TComPtr<protocol::ITransport> transport = TSocketDispatcherThread::MakeTransport();
    if (FStallMicros >= 0) {
      static_cast<protocol::TSocketTransport*>(transport.Get())->SetStallLimit(FStallMicros);
      int small = 4096;
      ::setsockopt(ClientSocket()->Handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    }
    return transport;
  }

 private:
  std::int64_t FStallMicros;
};

class CallIntoClientTest : public ServingFixture {
 protected:
  // context: the fixture's (Context()) when it has no console.
  TSocketDispatcher& OpenCallingPort(int timeoutMinutes = 0, std::int64_t stallMicros = -1,
                                     TServingContext context = {}) {
    auto port = std::make_unique<TSocketDispatcher>(context.Console ? context : Context());
    port->SetTimeout(timeoutMinutes);
    port->SetOnGetThread([stallMicros](TSocketDispatcher& dispatcher, net::TWinSocket* socket,
                                       const TThreadSettings& settings) {
      return std::make_unique<TCallingThread>(dispatcher, socket, settings, stallMicros);
    });
    port->Open();
    FPorts.push_back(std::move(port));
    return *FPorts.back();
  }
  static TBytes CallClient(com::LONG number) { return TPayloadWriter().Integer(number).Frame(0xDA00 | kCallClient); }
  static TBytes ClientReply(com::LONG number) { return TPayloadWriter().Integer(number).Frame(0xDB00 | kClientCall); }
  // Receives the server's call and returns its number.
  static com::LONG ExpectServerCall(TTestClient& client) {
    const TFrame call = client.Receive();
    EXPECT_EQ(call.ActionWord, 0xDA00 | kClientCall);
    const auto values = ReadValues(call.Payload);
    return values.size() == 1 ? values[0].Integer : -1;
  }
};

TEST_F(CallIntoClientTest, AClientCallArrivingFirstIsAnsweredInsideTheWait) {
  TSocketDispatcher& port = OpenCallingPort();
  TTestClient client(port.LocalPort());
  const com::LONG id = client.Create(u"SocketServer.DispatchTest");

  client.Send(CallClient(5));
  EXPECT_EQ(ExpectServerCall(client), 5);
  // Before answering, the client makes a call of its own.
  EXPECT_EQ(client.Invoke(id, kAddMethod, {10}), 11);
  client.Send(ClientReply(42));
  const TFrame answer = client.Receive();
  EXPECT_EQ(answer.ActionWord, 0xDB00 | kCallClient);
  EXPECT_EQ(ReadValues(answer.Payload).at(0).Integer, 1042);
}

TEST_F(CallIntoClientTest, NestingIsBounded) {
  TSocketDispatcher& port = OpenCallingPort();
  TTestClient client(port.LocalPort());
  // Every call from the server is answered by a new call into the server.
  client.Send(CallClient(0));
  int depth = 0;
  std::string refusal;
  for (;;) {
    const TFrame frame = client.Receive();
    if (frame.ActionWord == 0xDB01) {
      refusal = text::Utf16ToUtf8(ReadValues(frame.Payload).at(0).Text);
      break;
    }
    ASSERT_EQ(frame.ActionWord, 0xDA00 | kClientCall);
    ASSERT_LE(++depth, protocol::TReplyLoop::kMaxNesting);
    client.Send(CallClient(depth));
  }
  EXPECT_EQ(depth, protocol::TReplyLoop::kMaxNesting);
  EXPECT_EQ(refusal, protocol::kTooManyNestedCalls);
  // The waiting calls unwind one by one as the client answers them.
  for (int level = depth; level > 0; --level) {
    client.Send(ClientReply(level));
    const TFrame answer = client.Receive();
    ASSERT_EQ(answer.ActionWord, 0xDB00 | kCallClient);
    EXPECT_EQ(ReadValues(answer.Payload).at(0).Integer, level + 1000);
  }
  EXPECT_EQ(client.Invoke(client.Create(u"SocketServer.DispatchTest"), kAddMethod, {0}), 1);
}

TEST_F(CallIntoClientTest, AClientThatLeavesDuringTheWaitEndsTheConnection) {
  TSocketDispatcher& port = OpenCallingPort();
  {
    TTestClient client(port.LocalPort());
    client.Send(CallClient(1));
    EXPECT_EQ(ExpectServerCall(client), 1);
  }
  EXPECT_TRUE(WaitForRows(0));
  EXPECT_TRUE(ServeUntil([&] { return port.IdleThreadCount() == 1; }));
}

TEST_F(CallIntoClientTest, AClientSilentPastTheIdleLimitWhileTheServerWaitsIsClosed) {
  TSocketDispatcher& port = OpenCallingPort(1);
  TTestClient client(port.LocalPort());
  client.Send(CallClient(1));
  EXPECT_EQ(ExpectServerCall(client), 1);
  ServeFor(30ms);  // the wait has begun
  FClock->AdvanceMinutes(0.9);
  EXPECT_TRUE(client.StaysOpen(kQuiet));
  FClock->AdvanceMinutes(0.2);
  // Closed without an error reply: a late answer could not be paired any more.
  EXPECT_TRUE(client.ReceiveUntilClosed().empty());
  EXPECT_TRUE(WaitForRows(0));
}

TEST_F(CallIntoClientTest, WithoutAnIdleLimitTheServerWaitsForTheAnswerAsLongAsItTakes) {
  TSocketDispatcher& port = OpenCallingPort(0);
  TTestClient client(port.LocalPort());
  client.Send(CallClient(2));
  EXPECT_EQ(ExpectServerCall(client), 2);
  FClock->AdvanceMinutes(100000);
  EXPECT_TRUE(client.StaysOpen(kQuiet));
  client.Send(ClientReply(5));
  EXPECT_EQ(ReadValues(client.Receive().Payload).at(0).Integer, 1005);
}

// ---- The stream stays in step ------------------------------------------------------------

TEST_F(CallIntoClientTest, AClientThatReadsHalfAReplyAndStopsIsClosedWithoutAnotherFrame) {
  constexpr com::LONG kSize = 4 * 1024 * 1024;
  TSocketDispatcher& port = OpenCallingPort(0, 50'000);
  TTestClient client(port.LocalPort());
  client.SetReceiveBuffer(4096);
  client.Send(TPayloadWriter().Integer(kSize).Frame(0xDA00 | kLargeReply));
  // The client reads nothing while the server's send stalls past its limit;
  // the server closes, and what is in flight is a part of the reply alone.
  ASSERT_TRUE(ServeUntil([&] { return FRows.RowCount() == 0; }));
  const TBytes received = client.ReceiveUntilClosed();
  ASSERT_GE(received.size(), 8u);
  EXPECT_LT(received.size(), 8u + kSize);
  EXPECT_EQ(received[0], 0x22);
  EXPECT_EQ(received[1], 0xDB);
  EXPECT_TRUE(std::all_of(received.begin() + 8, received.end(), [](std::uint8_t b) { return b == 0x5A; }))
      << "no error reply after the cut";
}

TEST_F(CallIntoClientTest, AClientThatAnswersWithHalfAFrameIsClosedWithoutAnotherFrame) {
  TSocketDispatcher& port = OpenCallingPort(0, 50'000);
  TTestClient client(port.LocalPort());
  client.Send(CallClient(3));
  EXPECT_EQ(ExpectServerCall(client), 3);
  // The answer's header and half its payload, then nothing.
  const TBytes answer = ClientReply(7);
  client.Send(TBytes(answer.begin(), answer.begin() + 12));
  // Closed, with no error reply: going on would read the rest of the answer
  // as the start of a new frame.
  EXPECT_TRUE(client.ReceiveUntilClosed().empty());
  EXPECT_TRUE(WaitForRows(0));
}

// ---- Errors that escape a connection ---------------------------------------------------

// A console whose row cannot be added, as when the client has gone before
// the console reads its address.
class TFailingConsole final : public IConnectionConsole {
 public:
  void AddConnectionRow(TSocketDispatcherThread&) override { throw EError("Socket is not connected"); }
  void RemoveConnectionRow(TSocketDispatcherThread&) override { ++Removed; }
  bool RegisteredOnly() const override { return true; }
  std::atomic<int> Removed{0};
};

TEST_F(ConnectionThreadTest, AnErrorBeforeTheLoopIsShownAndEndsTheThread) {
  TFailingConsole console;
  TSocketDispatcher port(TServingContext{&console, &FErrors, FClock});
  port.Open();
  TTestClient client(port.LocalPort());
  EXPECT_TRUE(client.Closed());
  ASSERT_TRUE(ServeUntil([&] { return !FErrors.ErrorsSoFar().empty() && port.ThreadCount() == 0; }));
  EXPECT_EQ(FErrors.ErrorsSoFar(), (std::vector<std::string>{"Socket is not connected"}));
  EXPECT_EQ(console.Removed.load(), 1) << "the row is withdrawn all the same";
  EXPECT_EQ(port.ActiveConnections(), 0);
}

}  // namespace
}  // namespace ss::dispatch::test

// ---- Replies that wait for their client ----------------------------------------------

namespace ss::dispatch::test {
namespace {

constexpr std::int64_t kMiB = 1024 * 1024;

class ReplyLimitsTest : public CallIntoClientTest {
 protected:
  // A port whose replies wait for their client at most stall, charged to a
  // budget of budgetBytes whose large replies wait budgetWait for room.
  TSocketDispatcher& OpenLimitedPort(std::chrono::milliseconds stall, std::int64_t budgetBytes = 64 * kMiB,
                                     std::chrono::milliseconds budgetWait = 100ms) {
    FBudget = std::make_shared<protocol::TReplyBudget>(budgetBytes, budgetWait);
    TServingContext context = Context();
    context.ReplyStallLimit = stall;
    context.ReplyBudget = FBudget;
    return OpenCallingPort(0, -1, context);
  }
  static TBytes LargeReply(com::LONG bytes) { return TPayloadWriter().Integer(bytes).Frame(0xDA00 | kLargeReply); }
  // A client that asks for a reply of `bytes` and does not read it. With
  // the system's socket buffers a reply of kUnsent bytes does not fit into
  // what the two sides buffer, so the server's send waits for the client.
  std::unique_ptr<TTestClient> Greedy(TSocketDispatcher& port, com::LONG bytes) {
    auto client = std::make_unique<TTestClient>(port.LocalPort());
    client->Send(LargeReply(bytes));
    return client;
  }
  static constexpr com::LONG kUnsent = 24 * kMiB;
  std::vector<std::string> StallReports() const {
    std::vector<std::string> found;
    for (const std::string& report : FErrors.ErrorsSoFar())
      if (report.find("took no byte of its reply") != std::string::npos) found.push_back(report);
    return found;
  }
  // Objects of the test library alive, as a fresh client asks.
  static com::LONG LiveObjects(TSocketDispatcher& port) {
    TTestClient probe(port.LocalPort());
    return probe.Invoke(probe.Create(u"SocketServer.DispatchTest"), kLiveMethod) - 1;
  }

  std::shared_ptr<protocol::TReplyBudget> FBudget;
};

TEST_F(ReplyLimitsTest, ClientsThatStopReadingAreClosedAfterTheStallLimitWithTheirObjectsAndReportedOncePerBurst) {
  TSocketDispatcher& port = OpenLimitedPort(150ms);
  std::vector<std::unique_ptr<TTestClient>> greedy;
  for (int i = 0; i < 2; ++i) {
    auto client = std::make_unique<TTestClient>(port.LocalPort());
    client->Create(u"SocketServer.DispatchTest");
    client->Send(LargeReply(kUnsent));
    greedy.push_back(std::move(client));
  }
  ASSERT_TRUE(WaitForRows(0)) << "the idle Timeout is 0: only the stall limit closes them";
  for (auto& client : greedy) EXPECT_LT(client->ReceiveUntilClosed().size(), 8u + kUnsent);
  EXPECT_TRUE(ServeUntil([&] { return FBudget->InUse() == 0; })) << "the replies' memory came back";
  EXPECT_EQ(LiveObjects(port), 0) << "the clients' objects were released";
  ASSERT_TRUE(ServeUntil([&] { return !StallReports().empty(); }));
  ServeFor(kQuiet);
  const std::vector<std::string> reports = StallReports();
  ASSERT_EQ(reports.size(), 1u) << "one line per burst";
  EXPECT_NE(reports[0].find(text::Format("Port %d: the client 127.0.0.1:", static_cast<int>(port.LocalPort()))),
            std::string::npos)
      << reports[0];
  EXPECT_NE(reports[0].find("for 0.15 s; its connection was closed and its objects released"), std::string::npos)
      << reports[0];
}

TEST_F(ReplyLimitsTest, AClientThatReadsSlowlyButSteadilyGetsItsWholeReply) {
  constexpr com::LONG kSize = 16 * kMiB;
  constexpr std::size_t kSip = 256 * 1024;
  // A limit far above any pause of the reader, however busy the machine.
  TSocketDispatcher& port = OpenLimitedPort(1s);
  TTestClient client(port.LocalPort());
  client.Send(LargeReply(kSize));
  // Sips with a pause after each: well past the stall limit in all, never a
  // pause near it.
  TBytes received;
  std::vector<std::uint8_t> sip(kSip);
  while (received.size() < 8u + kSize) {
    pollfd ready{client.Socket().Handle(), POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 10'000), 1);
    const ssize_t got = ::recv(client.Socket().Handle(), sip.data(), sip.size(), 0);
    ASSERT_GT(got, 0) << "the server closed the connection";
    received.insert(received.end(), sip.begin(), sip.begin() + got);
    std::this_thread::sleep_for(40ms);
  }
  EXPECT_EQ(received.size(), 8u + kSize);
  EXPECT_EQ(ss::testing::LongAt(received, 0), 0xDB00 | kLargeReply);
  EXPECT_EQ(client.Invoke(client.Create(u"SocketServer.DispatchTest"), kAddMethod, {1}), 2) << "still served";
  EXPECT_TRUE(StallReports().empty());
}

TEST_F(ReplyLimitsTest, TheBudgetHoldsUnderGreedyClientsWhileSmallCallsGoOn) {
  TSocketDispatcher& port = OpenLimitedPort(60s, 40 * kMiB);
  TTestClient polite(port.LocalPort());
  const com::LONG politeObject = polite.Create(u"SocketServer.DispatchTest");

  // The first greedy reply fits and waits for its client; the ones after it
  // find no room within the wait and are answered with the refusal.
  auto first = Greedy(port, kUnsent);
  ASSERT_TRUE(ServeUntil([&] { return FBudget->InUse() >= kUnsent - protocol::TReplyBudget::kFreeBytes; }));
  std::vector<std::unique_ptr<TTestClient>> others;
  for (int i = 0; i < 3; ++i) {
    others.push_back(Greedy(port, kUnsent));
    EXPECT_EQ(polite.Invoke(politeObject, kAddMethod, {i}), i + 1) << "small calls are served meanwhile";
    EXPECT_LE(FBudget->InUse(), 40 * kMiB);
  }
  for (auto& client : others) {
    const TFrame refusal = client->Receive();
    ASSERT_EQ(refusal.ActionWord, 0xDB01);
    EXPECT_NE(text::Utf16ToUtf8(ReadValues(refusal.Payload).at(0).Text).find("short of room for large replies"),
              std::string::npos);
    EXPECT_EQ(polite.Invoke(politeObject, kAddMethod, {7}), 8) << "the refused client's connection goes on too";
  }
  // The first one reads after all and gets its whole reply; its room is free again.
  const TBytes reply = first->ReceiveFrame();
  EXPECT_EQ(reply.size(), 8u + kUnsent);
  EXPECT_TRUE(ServeUntil([&] { return FBudget->InUse() == 0; }));
  // A reply larger than the whole budget fails at once.
  auto huge = Greedy(port, 41 * kMiB);
  const TFrame tooLarge = huge->Receive();
  ASSERT_EQ(tooLarge.ActionWord, 0xDB01);
  EXPECT_EQ(text::Utf16ToUtf8(ReadValues(tooLarge.Payload).at(0).Text),
            "This reply needs 41 MiB, more than the 40 MiB the server allows for replies in flight");
}

}  // namespace
}  // namespace ss::dispatch::test
