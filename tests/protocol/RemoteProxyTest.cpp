// Calls from the server into the client's objects over a real loopback
// connection: a raw client passes its object 7 to a keeper on the server,
// which calls it back; the client reads the server's requests off the wire
// and answers them by hand.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/comrt/MessageQueue.h"
#include "protocol/AppServerName.h"
#include "support/KeeperFixture.h"

namespace ss::protocol::test {
namespace {

using namespace com;

constexpr LONG kClientObject = 7;

class RemoteProxyTest : public KeeperFixture {
 protected:
  // A keeper holding the client's object 7: its id.
  LONG KeeperWithClientObject(std::u16string_view progId) {
    const LONG keeper = Create(progId);
    EXPECT_GE(keeper, 0) << FLastError;
    EXPECT_EQ(ActionWordOf(Request(InvokeFrame(keeper, kKeep, false, 1, ObjectReference(kClientObject)))), 0xDB02);
    return keeper;
  }
  static TBytes ObjectReference(LONG id) {
    TBytes bytes = Hex("09 00 00 00 00 00 00 00");
    WriteLong(bytes.data() + 4, id);
    return bytes;
  }
  // Sends an invoke of a keeper method (arguments first to last), without
  // waiting for its reply.
  void SendInvoke(LONG keeper, DISPID method, TValues arguments) {
    std::reverse(arguments.begin(), arguments.end());  // the record holds the last first
    FClient->Send(Frame(0xDA02, InvokeValues(keeper, method, DISPATCH_METHOD, true, arguments)));
  }
  // The next frame, which must carry actionWord: its values.
  TValues Expect(LONG actionWord) {
    const TBytes frame = FClient->ReceiveFrame();
    EXPECT_EQ(ActionWordOf(frame), actionWord) << ToHex(frame);
    return ValuesOf(frame);
  }
  // Expects the server's lookup of name on the client object and answers it.
  void AnswerLookup(std::u16string_view name, DISPID id) {
    const TValues lookup = Expect(0xDA03);
    ASSERT_EQ(lookup.size(), 2u);
    EXPECT_EQ(lookup[0].ToInt(), kClientObject);
    EXPECT_EQ(lookup[1].ToU16String(), name);
    FClient->Send(Frame(0xDB03, {I4(S_OK), I4(id)}));
  }
  // Expects the server's invoke of the client object and answers it with a
  // result.
  void AnswerInvoke(const TValues& reply) {
    const TValues invoke = Expect(0xDA02);
    ASSERT_GE(invoke.size(), 1u);
    EXPECT_EQ(invoke[0].ToInt(), kClientObject);
    FClient->Send(Frame(0xDB02, reply));
  }

};

TEST_F(RemoteProxyTest, ReleasingTheLastReferenceSendsOneReleaseAndWaitsForNothing) {
  ServeKeepers();
  const LONG keeper = KeeperWithClientObject(kKeeperProgId);
  SendInvoke(keeper, kDrop, {});
  EXPECT_EQ(ToHex(FClient->ReceiveFrame()), "05 DA 00 00 08 00 00 00 03 00 00 00 07 00 00 00");
  EXPECT_EQ(Expect(0xDB02).at(0).ToInt(), S_OK) << "the reply follows at once: nothing was awaited";
  EXPECT_TRUE(FClient->Silent());
}

TEST_F(RemoteProxyTest, LookingUpTwoNamesIsNotImplementedAndSendsNothing) {
  ServeKeepers();
  const LONG keeper = KeeperWithClientObject(kKeeperProgId);
  SendInvoke(keeper, kLookupTwo, {});
  const TValues reply = Expect(0xDB02);
  ASSERT_EQ(reply.size(), 2u);
  EXPECT_EQ(reply[1].ToInt(), E_NOTIMPL);
}

TEST_F(RemoteProxyTest, AByReferenceIntegerTravelsAs4003AndComesBackToTheCaller) {
  ServeKeepers();
  const LONG keeper = KeeperWithClientObject(kKeeperProgId);
  SendInvoke(keeper, kBumpKept, {Text(u"Twice"), I4(21)});
  AnswerLookup(u"Twice", 5);
  EXPECT_EQ(ToHex(FClient->ReceiveFrame()),
            ToHex(Hex("02 DA 00 00 36 00 00 00"
                      "03 00 00 00 07 00 00 00  03 00 00 00 05 00 00 00  03 00 00 00 01 00 00 00  0B 00 00 00 FF FF"
                      "03 00 00 00 01 00 00 00  03 00 00 00 00 00 00 00  03 40 00 00 15 00 00 00")));
  // S_OK, the argument's new value (as the peer writes it back), the result.
  FClient->Send(Hex("02 DB 00 00 14 00 00 00 03 00 00 00 00 00 00 00 03 40 00 00 2A 00 00 00 00 00 00 00"));
  const TValues reply = Expect(0xDB02);
  ASSERT_EQ(reply.size(), 2u);
  EXPECT_EQ(reply[1].ToInt(), 42) << "the keeper's integer received the client's value";
}

TEST_F(RemoteProxyTest, TheClientCreatesAnObjectWhileAProxyCallWaits) {
  ServeKeepers();
  const LONG keeper = KeeperWithClientObject(kKeeperProgId);
  SendInvoke(keeper, kCallKept, {Text(u"Ping")});
  AnswerLookup(u"Ping", 3);
  Expect(0xDA02);  // the call into the client waits for its reply now
  const LONG created = Create(kAppServerProgIdW);
  EXPECT_EQ(created, 1) << "answered inside the wait, before the proxy call returns";
  FClient->Send(Frame(0xDB02, {I4(S_OK), Text(u"pong")}));
  const TValues reply = Expect(0xDB02);
  ASSERT_EQ(reply.size(), 2u);
  EXPECT_EQ(reply[1].ToUtf8(), "pong");
  EXPECT_EQ(Invoke(created, kGreeting).Rest.at(0).ToUtf8(), "hi") << "the object made meanwhile is usable";
}

TEST_F(RemoteProxyTest, TheClientsExceptionReachesTheCaller) {
  ServeKeepers();
  const LONG keeper = KeeperWithClientObject(kKeeperProgId);
  SendInvoke(keeper, kCallKept, {Text(u"Ping")});
  AnswerLookup(u"Ping", 3);
  AnswerInvoke({I4(DISP_E_EXCEPTION), I4(0x80041234), Text(u"客户端失败"), TVariant()});
  const TValues reply = Expect(0xDB02);
  ASSERT_EQ(reply.size(), 4u);
  EXPECT_EQ(reply[0].ToInt(), DISP_E_EXCEPTION);
  EXPECT_EQ(reply[1].ToInt(), static_cast<LONG>(0x80041234));
  EXPECT_EQ(reply[2].ToU16String(), u"客户端失败");
}

TEST_F(RemoteProxyTest, AnErrorReplyFromTheClientFailsTheProxyCallAndTheConnectionGoesOn) {
  ServeKeepers();
  const LONG keeper = KeeperWithClientObject(kKeeperProgId);
  SendInvoke(keeper, kCallKept, {Text(u"Ping")});
  AnswerLookup(u"Ping", 3);
  Expect(0xDA02);
  FClient->Send(Frame(0xDB01, {Text(u"客户端拒绝")}));
  const TValues reply = Expect(0xDB02);
  ASSERT_EQ(reply.size(), 4u);
  EXPECT_EQ(reply[0].ToInt(), DISP_E_EXCEPTION);
  EXPECT_EQ(reply[2].ToUtf8(), "Could not convert variant of type (OleStr) into type (Integer)")
      << "the reply's action code is not examined: its first value fails to convert";
  EXPECT_EQ(Invoke(keeper, kThreadId).Result, S_OK);
}

TEST_F(RemoteProxyTest, AProxyWhoseConnectionEndedFails) {
  ServeKeepers();
  const LONG keeper = KeeperWithClientObject(kKeeperProgId);
  // The keeper calls its object once more when it goes: with the connection.
  EXPECT_EQ(Invoke(keeper, kCallOnRelease, {Text(u"Goodbye")}).Result, S_OK);
  FClient->Close();
  ASSERT_TRUE(FServer->WaitEnded());
  EXPECT_EQ(FLog->WaitFor(1), (std::vector<TKeeperLog::TEntry>{{RPC_E_DISCONNECTED, ""}}));
}

TEST_F(RemoteProxyTest, AKeeperOnAnotherThreadCallsBackThroughTheConnectionThread) {
  ServeKeepers();
  const LONG keeper = KeeperWithClientObject(kThreadedKeeperProgId);
  EXPECT_EQ(static_cast<DWORD>(Invoke(keeper, kThreadId).Rest.at(0).ToInt()), FKeeperThread->ThreadId());
  // The call is made on the keeper's thread and carried to the connection
  // thread, which serves it while it waits for the keeper.
  SendInvoke(keeper, kCallKept, {Text(u"Ping")});
  AnswerLookup(u"Ping", 3);
  AnswerInvoke({I4(S_OK), Text(u"pong")});
  const TValues reply = Expect(0xDB02);
  ASSERT_EQ(reply.size(), 2u);
  EXPECT_EQ(reply[1].ToUtf8(), "pong");
}

TEST_F(RemoteProxyTest, ACallbackWhileTheConnectionIdlesIsServedByItsLoop) {
  ServeKeepers();
  const LONG keeper = KeeperWithClientObject(kThreadedKeeperProgId);
  SendInvoke(keeper, kCallKeptLater, {Text(u"Ping")});
  // The keeper calls once it has returned: normally the connection thread is
  // back in its loop by then and takes the call from its queue (it may also
  // still be finishing its wait for the keeper, which serves it as well).
  bool replied = false;
  bool answered = false;
  while (!replied || !answered) {
    const TBytes frame = FClient->ReceiveFrame();
    switch (ActionWordOf(frame)) {
      case 0xDB02:
        EXPECT_EQ(ValuesOf(frame).at(0).ToInt(), S_OK);
        replied = true;
        break;
      case 0xDA03:
        FClient->Send(Frame(0xDB03, {I4(S_OK), I4(3)}));
        break;
      case 0xDA02:
        FClient->Send(Frame(0xDB02, {I4(S_OK), Text(u"later")}));
        answered = true;
        break;
      default:
        FAIL() << ToHex(frame);
    }
  }
  EXPECT_EQ(FLog->WaitFor(1), (std::vector<TKeeperLog::TEntry>{{S_OK, "later"}}));
  // Released by the client, the keeper lets go of its proxy on its own
  // thread; the release reaches the client through the connection thread.
  Release(keeper);
  EXPECT_EQ(ToHex(FClient->ReceiveFrame()), "05 DA 00 00 08 00 00 00 03 00 00 00 07 00 00 00");
}

TEST_F(RemoteProxyTest, CallsIntoTheClientNestOnlySoDeep) {
  ServeKeepers();
  const LONG keeper = KeeperWithClientObject(kKeeperProgId);
  // The client answers every call into its object with a new request that
  // makes the keeper call it again.
  SendInvoke(keeper, kCallKept, {Text(u"Ping")});
  int waiting = 0;
  TValues refused;
  for (;;) {
    const TBytes frame = FClient->ReceiveFrame();
    const LONG action = ActionWordOf(frame);
    if (action == 0xDA03) {
      FClient->Send(Frame(0xDB03, {I4(S_OK), I4(3)}));
    } else if (action == 0xDA02) {
      ASSERT_LE(++waiting, TDataBlockInterpreter::kMaxRemoteNesting);
      SendInvoke(keeper, kCallKept, {Text(u"Ping")});
    } else {
      ASSERT_EQ(action, 0xDB02) << ToHex(frame);
      refused = ValuesOf(frame);
      break;
    }
  }
  EXPECT_EQ(waiting, TDataBlockInterpreter::kMaxRemoteNesting);
  ASSERT_FALSE(refused.empty());
  EXPECT_TRUE(FAILED(refused[0].ToInt())) << "the deepest call was refused";
  // The waiting calls unwind as the client answers them.
  for (int level = waiting; level > 0; --level) {
    FClient->Send(Frame(0xDB02, {I4(S_OK), I4(level)}));
    const TValues reply = Expect(0xDB02);
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply[1].ToInt(), level);
  }
  EXPECT_EQ(Invoke(keeper, kThreadId).Result, S_OK) << "the connection goes on";
}

}  // namespace
}  // namespace ss::protocol::test
