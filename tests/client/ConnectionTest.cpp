// The client library against a real server loop on a loopback port: creating
// objects, calling them with values and by-reference variables, objects
// coming back, failures as exceptions, server lists, releases, time-outs and
// a data interceptor on both ends.
#include <gtest/gtest.h>

#include <thread>

#include "client/ClientInterpreter.h"
#include "client/Connection.h"
#include "platform/base/Errors.h"
#include "platform/comrt/Apartment.h"
#include "platform/net/ListenSocket.h"
#include "platform/text/Text.h"
#include "support/InterpreterFixture.h"
#include "support/RefusingPort.h"
#include "support/WireClient.h"

namespace ss::client {
namespace {

using namespace com;
using namespace std::chrono_literals;
using protocol::test::kTestServerProgId;

class ConnectionTest : public protocol::test::InterpreterFixture {
 protected:
  // Serves the test classes and connects a client to them.
  TConnection& Connect(std::string checkValue = {}, TConnectOptions options = {}, std::string interceptGUID = {}) {
    // checkValue and interceptGUID set up the server side. The options set up the client's side.
    ServeClasses(std::move(checkValue), std::move(interceptGUID), false);
    FConnection = std::make_unique<TConnection>("127.0.0.1", FServer->Port(), std::move(options));
    return *FConnection;
  }
  // Counts the test objects still alive on the server.
  int LiveOnServer() const { return FCount->Live.load(); }

  std::unique_ptr<TConnection> FConnection;
};

// Gives back the message of an E, or a "wrong error class" text, or "no error", so one EXPECT_EQ
// shows which case happened.
template <class E, class F>
std::string FailureOf(F&& action) {
  try {
    action();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("wrong error class: ") + e.what();
  }
  return "no error";
}

TEST_F(ConnectionTest, CreatesByProgIdAndCallsAMethod) {
  TConnection& conn = Connect();
  TObject object = conn.Create(kTestServerProgId);
  // The first object on a connection gets id 0.
  EXPECT_EQ(object.Id(), 0);
  EXPECT_EQ(object.Call("Greeting").ToUtf8(), "hi");
  EXPECT_EQ(object.Call("greeting").ToUtf8(), "hi") << "names are matched without regard to case";
}

TEST_F(ConnectionTest, CreatesByClassIdText) {
  TConnection& conn = Connect();
  TObject object = conn.Create(GuidToString(protocol::test::CLSID_TestServer));
  EXPECT_EQ(object.Call("Greeting").ToUtf8(), "hi");
}

TEST_F(ConnectionTest, ArgumentsGoInTheOrderWritten) {
  TConnection& conn = Connect();
  TObject typed = conn.Create("SocketServer.Typed");
  EXPECT_EQ(typed.Call("Repeat", {u"ab", 3}).ToUtf8(), "ababab");
  TObject plain = conn.Create(kTestServerProgId);
  // The result is 12, not 21, so the server got 1 first and 2 second.
  EXPECT_EQ(plain.Call("Add", {1, 2}).ToInt(), 12);
}

TEST_F(ConnectionTest, ValuesOfEveryKindComeBackAsSent) {
  TConnection& conn = Connect();
  TObject object = conn.Create(kTestServerProgId);
  // One value of each kind: integer, boolean, double, text, Null and Empty.
  const TVariant values[] = {TVariant(42), TVariant(true), TVariant(2.5), TVariant(u"文字"), TVariant::Null(),
                             TVariant()};
  for (const TVariant& value : values) {
    SCOPED_TRACE(VarTypeName(value.vt));
    TVariant echoed = object.Call("Echo", {value});
    EXPECT_EQ(echoed.vt, value.vt);
    // Null and Empty have no text to compare, so only their types are checked.
    if (value.vt != VT_NULL && value.vt != VT_EMPTY) {
      EXPECT_EQ(echoed.ToU16String(), value.ToU16String());
    }
  }
}

TEST_F(ConnectionTest, ByReferenceVariablesReceiveTheNewValues) {
  TConnection& conn = Connect();
  TObject object = conn.Create(kTestServerProgId);
  TVariant number(7);
  // TRef passes the variable itself, and the server's doubled value is written back into it.
  object.Call("Double", {TRef(number)});
  EXPECT_EQ(number.vt, VT_I4);
  EXPECT_EQ(number.lVal, 14);
  TVariant text(u"ab");
  object.Call("Double", {TRef(text)});
  EXPECT_EQ(text.ToUtf8(), "abab");
  TVariant anything(u"z");
  object.Call("Double", {TRef(anything, true)});
  EXPECT_EQ(anything.ToUtf8(), "zz");
  TVariant nothing;
  object.Call("Double", {TRef(nothing)});
  EXPECT_EQ(nothing.vt, VT_I4) << "an Empty variable travels as a variant and takes any type";

  TObject typed = conn.Create("SocketServer.Typed");
  TVariant scaled(6);
  // The typed object's by-reference parameter takes the new value too: 6 times 7 gives 42.
  typed.Call("Scale", {TRef(scaled), 7});
  EXPECT_EQ(scaled.ToInt(), 42);
}

TEST_F(ConnectionTest, ObjectsReturnedByMethodsAreObjectsToo) {
  TConnection& conn = Connect();
  TObject object = conn.Create(kTestServerProgId);
  // The returned object gets the next id, 1, after the creating object's 0.
  TObject child = AsObject(object.Call("NewChild"));
  EXPECT_EQ(child.Id(), 1);
  EXPECT_EQ(child.Call("Greeting").ToUtf8(), "hi");
  // A value that is not an object cannot become a TObject.
  EXPECT_THROW(AsObject(TVariant(5)), EError);
}

TEST_F(ConnectionTest, FailuresBecomeExceptions) {
  TConnection& conn = Connect();
  TObject object = conn.Create(kTestServerProgId);
  try {
    object.Call("Fail");
    ADD_FAILURE() << "no exception";
  } catch (const EOleException& e) {
    EXPECT_EQ(e.ErrorCode(), protocol::test::kFailScode);
    // The description is compared as UTF-16, the form the test constant uses.
    EXPECT_EQ(text::Utf8ToUtf16(e.what()), protocol::test::kFailDescription);
  }
  TObject typed = conn.Create("SocketServer.Typed");
  EXPECT_EQ(FailureOf<EOleException>([&] { typed.Call("Fail"); }), protocol::test::kTypedFailMessage);
  // Dispatch failures without an exception description surface as EOleSysError, carrying the
  // system's text for the code.
  EXPECT_EQ(FailureOf<EOleSysError>([&] { object.Call("NoSuchMethod"); }), SystemMessage(DISP_E_UNKNOWNNAME));
  EXPECT_EQ(FailureOf<EOleSysError>([&] { object.Call("Greeting", {1}); }), SystemMessage(DISP_E_BADPARAMCOUNT));
  // The failure as a value.
  TInvokeResult result = object.Invoke(protocol::test::kFail, DISPATCH_METHOD);
  EXPECT_EQ(result.Result, DISP_E_EXCEPTION);
  EXPECT_EQ(result.Scode, protocol::test::kFailScode);
  EXPECT_EQ(object.Call("Greeting").ToUtf8(), "hi") << "the connection goes on";
}

TEST_F(ConnectionTest, RefusedCreationCarriesTheServersMessage) {
  // With the check value "Sockets", the server refuses the unmarked class. That refusal and an
  // unknown ProgId both become EServerError.
  TConnection& conn = Connect("Sockets");
  EXPECT_EQ(FailureOf<EServerError>([&] { conn.Create("SocketServer.Unmarked"); }),
            "Object not available: " + GuidToString(protocol::test::CLSID_TestUnmarked));
  EXPECT_EQ(FailureOf<EServerError>([&] { conn.Create("No.Such.Class"); }), SystemMessage(CO_E_CLASSSTRING));
  EXPECT_TRUE(conn.Connected());
  EXPECT_EQ(conn.Create(kTestServerProgId).Call("Greeting").ToUtf8(), "hi");
}

TEST_F(ConnectionTest, ServerLists) {
  TConnection& conn = Connect("Sockets");
  EXPECT_EQ(conn.ServerList(), (std::vector<std::string>{kTestServerProgId}));
  EXPECT_EQ(conn.AppServerList(), (std::vector<std::string>{kTestServerProgId}));
}

TEST_F(ConnectionTest, EmptyServerListsAreEmpty) {
  // Served with no classes at all, so both lists have nothing to report.
  Serve({}, false);  // nothing registered
  TConnection conn("127.0.0.1", FServer->Port());
  EXPECT_TRUE(conn.ServerList().empty());
  EXPECT_TRUE(conn.AppServerList().empty());
}

TEST_F(ConnectionTest, LastCopyOfAnObjectReleasesItOnTheServer) {
  TConnection& conn = Connect();
  // A separate object whose LiveCount shows how many test objects the server still holds, itself
  // included.
  TObject keeper = conn.Create(kTestServerProgId);
  TObject object = conn.Create(kTestServerProgId);
  TObject copy = object;
  EXPECT_EQ(keeper.Call("LiveCount").ToInt(), 2);
  object.Release();
  EXPECT_FALSE(object);
  EXPECT_EQ(keeper.Call("LiveCount").ToInt(), 2) << "a copy still holds it";
  copy = TObject();
  EXPECT_EQ(keeper.Call("LiveCount").ToInt(), 1);
  // The id freed by the release is handed out again to the next object.
  EXPECT_EQ(conn.Create(kTestServerProgId).Id(), 1) << "the released id is given out again";
}

TEST_F(ConnectionTest, PropertyWritesNameTheirValue) {
  TConnection& conn = Connect();
  TObject object = conn.Create(kTestServerProgId);
  TInvokeResult result = object.Invoke(protocol::test::kDescribe, DISPATCH_PROPERTYPUT, {5});
  EXPECT_EQ(result.Value.ToUtf8(), "0003 | -3");
}

TEST_F(ConnectionTest, ObjectsWorkAsIDispatch) {
  TConnection& conn = Connect();
  TComPtr<IDispatch> dispatch = conn.Create(kTestServerProgId).Dispatch();
  std::u16string name = u"Add";
  LPOLESTR names[1] = {name.data()};
  DISPID id = 0;
  ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  TVariant args[2] = {TVariant(4), TVariant(3)};  // last argument first
  // Two positional arguments and no named ones.
  DISPPARAMS params{args, nullptr, 2, 0};
  TVariant result;
  ASSERT_EQ(dispatch->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
  // 34 is Add called with 3 first and 4 second, since DISPPARAMS keeps the last argument at index
  // 0.
  EXPECT_EQ(result.ToInt(), 34);
}

TEST_F(ConnectionTest, ObjectsOfAClosedConnectionFailAndReleaseNothing) {
  TConnection& conn = Connect();
  TObject object = conn.Create(kTestServerProgId);
  conn.Close();
  EXPECT_FALSE(conn.Connected());
  EXPECT_EQ(FailureOf<ESocketConnectionError>([&] { object.Call("Greeting"); }),
            "The connection to the server is closed");
  // Dropping the object after the close sends no release. The server frees its objects when the
  // connection ends.
  object = TObject();
  ASSERT_TRUE(FServer->WaitEnded());
  EXPECT_EQ(LiveOnServer(), 0);
}

TEST_F(ConnectionTest, ServerGoingAwayFailsTheNextRequest) {
  TConnection& conn = Connect();
  TObject object = conn.Create(kTestServerProgId);
  // Stops the server loop, so the next read on the client's socket fails.
  FServer->Loop().Stop();
  ASSERT_TRUE(FServer->WaitEnded());
  // Only the start of the message is fixed. The socket error's text follows it.
  EXPECT_EQ(FailureOf<ESocketConnectionError>([&] { object.Call("Greeting"); }).rfind("Error reading from socket", 0),
            std::size_t{0});
  EXPECT_FALSE(conn.Connected());
  EXPECT_EQ(FailureOf<ESocketConnectionError>([&] { conn.Create(kTestServerProgId); }).rfind(
                "The connection to the server is closed: ", 0),
            std::size_t{0});
}

TEST(ConnectionTimeout, ServerThatNeverAnswersTimesOutAndCloses) {
  net::TListenSocket listener;
  listener.Open(0);
  std::unique_ptr<net::TWinSocket> accepted;
  // The accepted socket is kept alive but never read or written, so the create waits for a reply
  // that never comes.
  std::thread acceptor([&] { accepted = std::make_unique<net::TWinSocket>(listener.Accept()); });
  TConnectOptions options;
  options.ReplyTimeout = 100ms;
  TConnection conn("127.0.0.1", listener.LocalPort(), options);
  acceptor.join();
  // The time-out is reported in milliseconds and closes the connection.
  EXPECT_EQ(FailureOf<ESocketConnectionError>([&] { conn.Create("Any.Class"); }),
            "No reply from the server within 100 ms");
  EXPECT_FALSE(conn.Connected());
}

using ss::testing::ReadFrame;

TEST(ConnectionServerRequests, RequestsFromTheServerWhileWaitingAreAnswered) {
  using ss::testing::Frame;
  using ss::testing::ToHex;
  net::TListenSocket listener;
  listener.Open(0);
  std::vector<std::string> answers;
  std::thread server([&] {
    net::TWinSocket socket(listener.Accept());
    ReadFrame(socket);  // the create request
    auto send = [&](const protocol::test::TBytes& frame) { socket.SendBuf(frame.data(), static_cast<int>(frame.size())); };
    auto answer = [&] {
      protocol::test::TValues values = protocol::test::ValuesOf(ReadFrame(socket));
      answers.push_back(values.empty() ? "" : values[0].ToUtf8());
    };
    // Before answering the create, the server asks the client for its server list. The client does
    // not offer one.
    send(Frame(0xDA10, {}));
    answer();
    send(Frame(0xDA05, {protocol::test::I4(3)}));  // never answered
    // An action the client does not know gets an answer naming the action's number.
    send(Frame(0xDA07, {}));
    answer();
    // The create's reply finally comes after the two requests.
    send(protocol::test::Hex("04 DB 00 00 08 00 00 00 09 00 00 00 05 00 00 00"));
    ReadFrame(socket);  // the release of object 5, when the client lets it go
  });
  {
    TConnection conn("127.0.0.1", listener.LocalPort());
    // The block ends with the object and the connection destroyed, which sends the release the
    // server thread is waiting for.
    EXPECT_EQ(conn.Create("Any.Class").Id(), 5);
  }
  server.join();
  EXPECT_EQ(answers, (std::vector<std::string>{kNotOfferedByClient, "Invalid action received: 7"}));
}

TEST(ConnectionRefused, RaisesTheSocketError) {
  const ss::testing::TRefusingPort port;
  // Connecting to a port that refuses throws from the constructor itself, and the message names
  // the failing API.
  const std::string message = FailureOf<EError>([&] { TConnection conn("127.0.0.1", port.Port()); });
  EXPECT_NE(message.find("on API 'connect'"), std::string::npos) << message;
}

TEST_F(ConnectionTest, InterceptorOnBothEnds) {
  // COM is initialised on this thread for the interceptor, which both ends take by its class id.
  CoInitialize(nullptr);
  {
    TConnectOptions options;
    options.InterceptGUID = protocol::test::kTestInterceptorClassIdText;
    TConnection& conn = Connect({}, options, protocol::test::kTestInterceptorClassIdText);
    TObject object = conn.Create(kTestServerProgId);
    // A long text, so a large payload passes through the interceptor both ways.
    const std::u16string longText(5000, u'\u6161');
    EXPECT_EQ(object.Call("Echo", {longText}).ToU16String(), longText);
    // Closing the client lets the server loop end, after which it can be asked whether it used the
    // interceptor.
    FConnection.reset();
    ASSERT_TRUE(FServer->WaitEnded());
    EXPECT_TRUE(FServer->Loop().HadInterceptor());
  }
  CoUninitialize();
}

}  // namespace
}  // namespace ss::client
