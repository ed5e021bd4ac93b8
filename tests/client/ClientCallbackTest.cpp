// The client library answering the server's calls into the client's own
// objects: objects made from functions and any other IDispatch, passed to a
// keeper on the server that calls them back, to any depth, while a request
// waits or when the client serves requests; releases from the server.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "client/ClientObject.h"
#include "client/Connection.h"
#include "client/Session.h"
#include "platform/base/Errors.h"
#include "platform/net/ListenSocket.h"
#include "platform/text/Text.h"
#include "protocol/ReplyLoop.h"
#include "support/KeeperFixture.h"
#include "support/TestClasses.h"
#include "support/TestObjects.h"
#include "support/WireClient.h"

namespace ss::client {
namespace {

using namespace com;
using namespace std::chrono_literals;
using protocol::test::TKeeperLog;

class ClientCallbackTest : public protocol::test::KeeperFixture {
 protected:
  // The connection is closed first, while the keepers that the fixture serves are still running.
  void TearDown() override {
    FConnection.reset();
    KeeperFixture::TearDown();
  }

  // Serves the keepers, connects, and gives a keeper (on the serving thread
  // or on its own) holding object.
  TObject KeeperOf(const TComPtr<IDispatch>& object, bool threaded = false) {
    // The first keeper starts the server and connects. Later keepers in the same test share that
    // one connection.
    if (!FConnection) {
      ServeKeepers(false);
      FConnection = std::make_unique<TConnection>("127.0.0.1", FServer->Port());
    }
    TObject keeper = FConnection->Create(text::Utf16ToUtf8(threaded ? protocol::test::kThreadedKeeperProgId
                                                                     : protocol::test::kKeeperProgId));
    // Hands the client's object to the server-side keeper, which holds it and calls it back on
    // later requests.
    keeper.Call("Keep", {object});
    return keeper;
  }

  std::unique_ptr<TConnection> FConnection;
};

TComPtr<IDispatch> Pinger() {
  return MakeClientObject({{"Ping", [](TCallArgs&) { return TVariant(u"pong"); }}});
}

TEST_F(ClientCallbackTest, AClientObjectAnswersWhileARequestWaits) {
  TObject keeper = KeeperOf(Pinger());
  EXPECT_EQ(keeper.Call("CallKept", {"Ping"}).ToUtf8(), "pong");
  // The keeper calls the client object back while the client is still waiting for the reply to
  // CallKept.
  EXPECT_EQ(keeper.Call("CallKept", {"ping"}).ToUtf8(), "pong") << "names are matched without regard to case";
}

TEST_F(ClientCallbackTest, ArgumentsArriveInOrderAndByReferenceValuesGoBack) {
  auto object = MakeClientObject({
      {"Join", [](TCallArgs& args) { return TVariant(args[0].ToU16String() + args[1].ToU16String()); }},
      {"Twice",
       [](TCallArgs& args) {
         // Writing into args[0] changes the by-reference argument, and that new value goes back to
         // the server.
         args[0] = TVariant(args[0].ToInt() * 2);
         return TVariant();
       }},
  });
  TObject keeper = KeeperOf(object);
  EXPECT_EQ(keeper.Call("CallKept", {"Join", "a", "b"}).ToUtf8(), "ab");
  // 21 doubled in the client comes back to the server as 42.
  EXPECT_EQ(keeper.Call("BumpKept", {"Twice", 21}).ToInt(), 42) << "the server's integer received the new value";
}

TEST_F(ClientCallbackTest, AnyObjectWithAnIDispatchServes) {
  auto typed = MakeComObject<protocol::test::TTypedTestObject>();
  // A COM object not made by MakeClientObject serves just the same, through its IDispatch.
  TObject keeper = KeeperOf(TComPtr<IDispatch>(typed.Get()));
  EXPECT_EQ(keeper.Call("CallKept", {"Repeat", "ab", 3}).ToUtf8(), "ababab");
}

TEST_F(ClientCallbackTest, AFailingClientMethodRaisesOnTheServerAndBackHere) {
  // An EError thrown in a client method fails the server's call back into the client. That failure
  // then fails the client's own request.
  auto object = MakeClientObject({{"Boom", [](TCallArgs&) -> TVariant { throw EError("客户端失败"); }}});
  TObject keeper = KeeperOf(object);
  try {
    keeper.Call("CallKept", {"Boom"});
    ADD_FAILURE() << "no exception";
  } catch (const EOleException& e) {
    EXPECT_STREQ(e.what(), "客户端失败");
  }
  // A name the client object does not have becomes EOleSysError, not EOleException.
  EXPECT_THROW(keeper.Call("CallKept", {"Missing"}), EOleSysError);
  EXPECT_EQ(keeper.Call("ThreadId").vt, VT_I4) << "the connection goes on";
}

TEST_F(ClientCallbackTest, ACallbackMayMakeRequestsOfItsOwnToAnyDepth) {
  // Declared before the object so the object's lambdas can capture it by reference. It is assigned
  // once the keeper exists.
  TObject keeper;
  int deepest = 0;
  auto object = MakeClientObject({
      {"Nest", [&](TCallArgs&) { return FConnection->Create(protocol::test::kTestServerProgId).Call("Greeting"); }},
      {"Again",
       [&](TCallArgs& args) {
         const int depth = args[0].ToInt();
         deepest = std::max(deepest, depth);
         // Each level calls back one level deeper: 1 calls 2, and so on up to 10, which stops. So
         // the outer call returns 1 and deepest is 10.
         if (depth < 10) keeper.Call("CallKept", {"Again", depth + 1});
         return TVariant(depth);
       }},
  });
  keeper = KeeperOf(object);
  EXPECT_EQ(keeper.Call("CallKept", {"Nest"}).ToUtf8(), "hi");
  EXPECT_EQ(keeper.Call("CallKept", {"Again", 1}).ToInt(), 1);
  EXPECT_EQ(deepest, 10);
  keeper = TObject();
}

TEST_F(ClientCallbackTest, RunawayRecursionIsRefusedAndTheConnectionGoesOn) {
  TObject keeper;
  int calls = 0;
  // This method never stops on its own. Only the nesting bound ends the chain.
  auto object = MakeClientObject({{"Again", [&](TCallArgs&) {
                                     ++calls;
                                     return keeper.Call("CallKept", {"Again"});
                                   }}});
  keeper = KeeperOf(object);
  try {
    keeper.Call("CallKept", {"Again"});
    ADD_FAILURE() << "no exception";
  } catch (const EError& e) {
    EXPECT_STREQ(e.what(), protocol::kTooManyNestedCalls) << "the refusal comes back through every level";
  }
  // The bound is kMaxNesting, so the method can run at most that many times.
  EXPECT_LE(calls, protocol::TReplyLoop::kMaxNesting);
  EXPECT_TRUE(FConnection->Connected());
  EXPECT_EQ(FConnection->Create(protocol::test::kTestServerProgId).Call("Greeting").ToUtf8(), "hi");
  keeper = TObject();
}

TEST_F(ClientCallbackTest, TheServersReleaseFreesTheClientObject) {
  std::atomic<int> live{0};
  // TTestDispatch counts its live instances in live, so the test can see when the client frees it.
  TObject keeper = KeeperOf(TComPtr<IDispatch>(new protocol::test::TTestDispatch(1, &live)));
  EXPECT_EQ(live, 1) << "kept in the client's object table for the server";
  // The server releases the object it keeps, and the client frees it from its object table.
  keeper.Call("Drop");
  EXPECT_EQ(live, 0);
}

TEST_F(ClientCallbackTest, ClientObjectsGoWithTheConnection) {
  std::atomic<int> live{0};
  TObject keeper = KeeperOf(TComPtr<IDispatch>(new protocol::test::TTestDispatch(1, &live)));
  // Closing the connection frees every object the client kept for the server.
  FConnection->Close();
  EXPECT_EQ(live, 0);
}

TEST_F(ClientCallbackTest, CallsWhileNoRequestWaitsAreAnsweredByServeRequests) {
  TObject keeper = KeeperOf(Pinger(), true);
  // Nothing is pending, so a zero wait serves no requests.
  EXPECT_EQ(FConnection->ServeRequests(0ms), 0);
  keeper.Call("CallKeptLater", {"Ping"});
  // The keeper calls from its own thread once its reply has gone.
  int served = 0;
  // Serves in 100 ms slices, for up to 100 rounds, until the keeper's log has an entry.
  for (int round = 0; round < 100 && FLog->Entries().empty(); ++round) served += FConnection->ServeRequests(100ms);
  EXPECT_EQ(served, 2) << "the name lookup and the invoke";
  EXPECT_EQ(FLog->Entries(), (std::vector<TKeeperLog::TEntry>{{S_OK, "pong"}}));
}

// ---- A server that keeps calling back -----------------------------------------

using ss::testing::ReadFrame;

TEST(ClientNesting, AServerThatAnswersEveryRequestWithACallBackIsRefusedAtTheBound) {
  using ss::testing::Frame;
  using ss::testing::I4;
  net::TListenSocket listener;
  listener.Open(0);
  int callsIntoClient = 0;
  ss::testing::TValues refusal;
  std::thread server([&] {
    // A hand-made server. It answers each client request with another call into the client, so the
    // nesting grows until the client refuses.
    net::TWinSocket socket(listener.Accept());
    auto send = [&](const protocol::test::TBytes& frame) {
      socket.SendBuf(frame.data(), static_cast<int>(frame.size()));
    };
    auto actionOf = [](const protocol::test::TBytes& frame) {
      // The action is read from the frame's start. A frame shorter than 8 bytes gives -1, which
      // matches no action.
      return frame.size() >= 8 ? protocol::ReadLong(frame.data()) : -1;
    };
    // Client object 0, dispatch id 1, as a method with its result wanted.
    const protocol::test::TBytes callBack =
        Frame(0xDA02, {I4(0), I4(1), I4(DISPATCH_METHOD), TVariant(true), I4(0), I4(0)});
    ReadFrame(socket);  // create
    // A fixed reply to the create.
    send(protocol::test::Hex("04 DB 00 00 08 00 00 00 09 00 00 00 00 00 00 00"));
    ReadFrame(socket);  // the lookup of "Take"
    send(Frame(0xDB03, {I4(S_OK), I4(1)}));
    ReadFrame(socket);  // the invoke that hands over the client's object
    // Each callback runs Again, which sends a server-list request. The server answers that request
    // with a further callback instead of a list, so each round goes one level deeper. The loop
    // ends when some other frame comes, such as the client's refusal.
    for (;;) {
      send(callBack);
      ++callsIntoClient;
      const protocol::test::TBytes frame = ReadFrame(socket);
      if (actionOf(frame) == 0xDA10) continue;  // the callback asks for the server list
      if (actionOf(frame) == 0xDB02) refusal = protocol::test::ValuesOf(frame);
      break;
    }
    // Unwind: each waiting server-list request, then the call it came from.
    for (int level = 1; level < callsIntoClient; ++level) {
      send(Frame(0xDB10, {TVariant::Null()}));
      ReadFrame(socket);
    }
    send(Frame(0xDB02, {I4(S_OK), TVariant()}));
    // Reads until the client closes the socket and an empty frame comes back.
    while (!ReadFrame(socket).empty()) {
    }
  });
  {
    TConnection conn("127.0.0.1", listener.LocalPort());
    TObject object = conn.Create("Any.Class");
    auto again = MakeClientObject({{"Again", [&](TCallArgs&) {
                                      // Asking for the server list makes every callback send a new
                                      // request to the server.
                                      conn.ServerList();
                                      return TVariant();
                                    }}});
    object.Call("Take", {again});
    EXPECT_TRUE(conn.Connected()) << "the refusal leaves the connection in step";
  }
  server.join();
  // The client took exactly kMaxNesting callbacks before it refused one.
  EXPECT_EQ(callsIntoClient, protocol::TReplyLoop::kMaxNesting);
  ASSERT_EQ(refusal.size(), 4u);
  // The refusal is an exception result carrying the same too-many-nested-calls message as on the
  // server side.
  EXPECT_EQ(refusal[0].ToInt(), DISP_E_EXCEPTION);
  EXPECT_EQ(refusal[2].ToUtf8(), protocol::kTooManyNestedCalls);
}

}  // namespace
}  // namespace ss::client
