// A fixture with the verbs the interpreter's wire tests share: serve one
// connection, send a request frame, read the reply frame or its values,
// invoke a method of an object by id.
//
// Every test has a registry of its own. Serve starts the connection with one
// test object admitted under id 0 (FCount counts the test objects alive);
// ServeClasses starts it with an empty table and the test classes registered
// and published on the serving thread (see TestClasses.h).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/com/Variant.h"
#include "protocol/WireFormat.h"
#include "support/Bytes.h"
#include "support/Frames.h"
#include "support/LoopbackServer.h"
#include "support/TempSysRoot.h"
#include "support/TestClasses.h"
#include "support/TestServerObject.h"
#include "support/WireClient.h"

namespace ss::protocol::test {

// The shared byte and frame verbs (Bytes.h, Frames.h, WireClient.h).
using namespace ss::testing;

// What an invoke reply holds, in its order.
struct TInvokeReply {
  com::HRESULT Result = 0;
  com::LONG Scode = 0;                // when Result is DISP_E_EXCEPTION
  std::u16string Description;         // when Result is DISP_E_EXCEPTION
  TValues Rest;                       // by-reference values, then the result
};

class InterpreterFixture : public ::testing::Test {
 protected:
  // Starts the server and, unless told otherwise, connects FClient. OnStart
  // defaults to admitting one test object under id 0.
  void Serve(TServeOptions options = {}, bool connect = true) {
    if (!options.OnStart) {
      options.OnStart = [count = FCount](TDataBlockInterpreter& interpreter) {
        auto object = com::MakeComObject<TTestServerObject>(count);
        interpreter.AdmitObject(com::TVariant(static_cast<com::IDispatch*>(object.Get())));
      };
    }
    FServer = std::make_unique<TLoopbackServer>(std::move(options));
    if (connect) FClient = std::make_unique<TWireClient>(FServer->Port());
  }

  void ServeClasses(std::string checkValue = {}, std::string interceptGUID = {}, bool connect = true) {
    RegisterTestClasses(FSysRoot);
    auto classObjects = std::make_shared<std::unique_ptr<TTestClassObjects>>();
    TServeOptions options;
    options.CheckValue = std::move(checkValue);
    options.InterceptGUID = std::move(interceptGUID);
    options.OnStart = [classObjects, count = FCount](TDataBlockInterpreter&) {
      *classObjects = std::make_unique<TTestClassObjects>(count);
    };
    options.OnEnd = [classObjects] { classObjects->reset(); };
    Serve(std::move(options), connect);
  }

  // A create request for name: the new object's id, or -1 with the error
  // reply's message in FLastError.
  com::LONG Create(std::u16string_view name) {
    const TBytes reply = Request(Frame(0xDA04, {Text(name)}));
    TValues values = ValuesOf(reply);
    if (ActionWordOf(reply) == 0xDB04 && values.size() == 1) return ObjectIdOf(values[0]);
    FLastError = values.empty() ? "" : values[0].ToUtf8();
    return -1;
  }

  TBytes Request(const TBytes& frame) {
    FClient->Send(frame);
    return FClient->ReceiveFrame();
  }

  // Sends a request and returns the reply's values, checking its action word.
  TValues Call(com::LONG actionWord, const TValues& values, com::LONG replyWord) {
    const TBytes reply = Request(Frame(actionWord, values));
    EXPECT_EQ(ActionWordOf(reply), replyWord) << ToHex(reply);
    return ValuesOf(reply);
  }

  // The message of the error reply the request gets (fails when it gets
  // another reply).
  std::string ErrorFor(const TBytes& frame) {
    const TBytes reply = Request(frame);
    if (ActionWordOf(reply) != 0xDB01) return "not an error reply: " + ToHex(reply);
    TValues values = ValuesOf(reply);
    if (values.size() != 1 || values[0].vt != com::VT_BSTR) return "malformed error reply: " + ToHex(reply);
    return values[0].ToUtf8();
  }

  // The values of an invoke request: id, dispatch id, flags, result wanted,
  // counts, named ids, then the arguments (parameter record order).
  static TValues InvokeValues(com::LONG id, com::DISPID dispId, com::WORD flags, bool wantResult,
                              const TValues& arguments, const std::vector<com::DISPID>& named = {}) {
    TValues values = InvokeHead(id, dispId, flags, wantResult, static_cast<com::LONG>(arguments.size()), named);
    values.insert(values.end(), arguments.begin(), arguments.end());
    return values;
  }
  // The values before the arguments, with the argument count as given.
  static TValues InvokeHead(com::LONG id, com::DISPID dispId, com::WORD flags, bool wantResult, com::LONG argCount,
                            const std::vector<com::DISPID>& named = {}) {
    TValues values{I4(id), I4(dispId), I4(flags), Bool(wantResult), I4(argCount),
                   I4(static_cast<com::LONG>(named.size()))};
    for (com::DISPID n : named) values.push_back(I4(n));
    return values;
  }
  // An invoke request of a method whose arguments are given as raw bytes
  // (argCount values, parameter record order).
  static TBytes InvokeFrame(com::LONG id, com::DISPID dispId, bool wantResult, com::LONG argCount,
                            const TBytes& arguments, const std::vector<com::DISPID>& named = {}) {
    return Appended(Frame(0xDA02, InvokeHead(id, dispId, com::DISPATCH_METHOD, wantResult, argCount, named)),
                    arguments);
  }
  // The frame with bytes added to its payload (length stamped again).
  static TBytes Appended(TBytes frame, const TBytes& bytes) {
    frame = frame + bytes;
    WriteLong(frame.data() + 4, static_cast<com::LONG>(frame.size() - 8));
    return frame;
  }

  TInvokeReply Invoke(com::LONG id, com::DISPID dispId, const TValues& arguments = {}, bool wantResult = true,
                      com::WORD flags = com::DISPATCH_METHOD) {
    TValues values = Call(0xDA02, InvokeValues(id, dispId, flags, wantResult, arguments), 0xDB02);
    TInvokeReply reply;
    std::size_t at = 0;
    if (values.empty()) return reply;
    reply.Result = values[at++].ToInt();
    if (reply.Result == com::DISP_E_EXCEPTION && values.size() >= 3) {
      reply.Scode = values[at++].ToInt();
      reply.Description = values[at++].ToU16String();
    }
    reply.Rest.assign(values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
    return reply;
  }

  // A new object made by object 0's NewChild method: its id.
  com::LONG NewChild() {
    TInvokeReply reply = Invoke(0, kNewChild);
    EXPECT_EQ(reply.Result, com::S_OK);
    return reply.Rest.empty() ? -1 : ObjectIdOf(reply.Rest.back());
  }

  void Release(com::LONG id) { FClient->Send(Frame(0xDA05, {I4(id)})); }

  ss::testing::TTempSysRoot FSysRoot;
  std::shared_ptr<TObjectCount> FCount = std::make_shared<TObjectCount>();
  std::string FLastError;
  std::unique_ptr<TLoopbackServer> FServer;
  std::unique_ptr<TWireClient> FClient;
};

}  // namespace ss::protocol::test
