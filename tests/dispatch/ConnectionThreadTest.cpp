// The connection thread over loopback: the idle limit (on a clock the test
// moves), a client that leaves, the objects a client held, the
// registered-only flag a thread keeps, calls into the client answered while
// the server waits, and errors that escape a connection.
#include <atomic>

#include "ServingFixture.h"
#include "TestClasses.h"
#include "dispatch/SocketDispatcherThread.h"
#include "platform/base/Errors.h"
#include "platform/com/MessageQueue.h"
#include "platform/text/Text.h"
#include "protocol/DataBlock.h"
#include "protocol/ReplyLoop.h"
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
  TSocketDispatcher& port = OpenPort(10, 1);
  com::DATE previous = 0;
  {
    TTestClient first(port.LocalPort());
    EXPECT_EQ(first.Invoke(first.Create(u"SocketServer.DispatchTest"), kAddMethod, {1}), 2);
    previous = FClock->Now();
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

class TCallingInterpreter final : public protocol::TDataBlockInterpreter {
 public:
  using TDataBlockInterpreter::TDataBlockInterpreter;

  bool ExtraAction(com::LONG action, protocol::IDataBlock* block) override {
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
  using TSocketDispatcherThread::TSocketDispatcherThread;

 protected:
  std::unique_ptr<protocol::TDataBlockInterpreter> MakeInterpreter(const std::string& checkValue) override {
    return std::make_unique<TCallingInterpreter>(com::TComPtr<protocol::ISendDataBlock>(this), checkValue);
  }
};

class CallIntoClientTest : public ServingFixture {
 protected:
  TSocketDispatcher& OpenCallingPort() {
    auto port = std::make_unique<TSocketDispatcher>(Context());
    port->SetOnGetThread([](TSocketDispatcher& dispatcher, net::TWinSocket* socket, const TThreadSettings& settings) {
      return std::make_unique<TCallingThread>(dispatcher, socket, settings);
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
  ASSERT_TRUE(ServeUntil([&] { return !FErrors.Reports().empty() && port.ThreadCount() == 0; }));
  EXPECT_EQ(FErrors.Reports(), (std::vector<std::string>{"Socket is not connected"}));
  EXPECT_EQ(console.Removed.load(), 1) << "the row is withdrawn all the same";
  EXPECT_EQ(port.ActiveConnections(), 0);
}

}  // namespace
}  // namespace ss::dispatch::test
