// TDataDispatch and the interpreter's calls into the peer, against a scripted
// peer that records every block sent and hands out prepared replies: the
// request bytes, the reading of replies, failures, proxies that outlive
// their interpreter, calls from a wrong thread and the nesting bound.
#include "protocol/DataDispatch.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <thread>

#include "platform/comrt/ErrorInfo.h"
#include "platform/text/Text.h"
#include "protocol/DataBlockInterpreter.h"
#include "protocol/WireFormat.h"
#include "support/Bytes.h"
#include "support/Frames.h"

namespace ss::protocol::test {
namespace {

using namespace com;
using namespace ss::testing;

// The peer: every block sent is recorded; an awaited send runs DuringWait
// (the peer's own requests would come now) and returns the next prepared
// reply, or null (the connection ended) when none is left.
class TScriptedPeer final : public ISendDataBlock {
 public:
  // A snapshot of one sent frame and whether the sender waited for a reply.
  struct TSent {
    TBytes Frame;
    bool Awaited;
  };
  std::vector<TSent> Sent;
  std::deque<TBytes> Replies;
  // Runs while an awaited send waits, so requests from the peer can nest inside the outer call.
  std::function<void()> DuringWait;

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_ISendDataBlock) {
      *ppv = static_cast<ISendDataBlock*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The count is only tracked and never deletes the peer, which is a fixture member.
  ULONG AddRef() override { return ++FRefs; }
  ULONG Release() override { return --FRefs; }

  // A send that is not awaited returns at once, without running DuringWait. An awaited one runs
  // DuringWait before taking the next reply; with no replies left it returns null, which the
  // interpreter treats as the connection ending.
  TComPtr<IDataBlock> DeliverBlock(IDataBlock* block, bool awaitReply) override {
    Sent.push_back({FrameOf(*block), awaitReply});
    if (!awaitReply) return nullptr;
    if (DuringWait) DuringWait();
    if (Replies.empty()) return nullptr;
    TComPtr<IDataBlock> reply = TDataBlock::Create();
    const TBytes frame = Replies.front();
    Replies.pop_front();
    reply->LoadFrame(frame.data(), static_cast<LONG>(frame.size()), ToBool32(true));
    return reply;
  }

 private:
  ULONG FRefs = 0;
};

// A parameter record (last argument first) and what a call fills in.
struct TCall {
  // Arguments are stored last first, as DISPPARAMS expects.
  std::vector<VARIANT> Args;
  std::vector<DISPID> Named;
  TVariant Result;
  EXCEPINFO Exception{};
  // Frees any strings the proxy put into the exception record; SysFreeString ignores null.
  ~TCall() {
    SysFreeString(Exception.bstrDescription);
    SysFreeString(Exception.bstrSource);
  }
  // Empty vectors are passed as null pointers with a count of 0.
  DISPPARAMS Params() {
    return {Args.empty() ? nullptr : Args.data(), Named.empty() ? nullptr : Named.data(),
            static_cast<UINT>(Args.size()), static_cast<UINT>(Named.size())};
  }
  std::u16string Description() const {
    return Exception.bstrDescription ? std::u16string(Exception.bstrDescription) : std::u16string();
  }
};

// The frame with bytes added to its payload (length stamped again).
TBytes Appended(TBytes frame, const TBytes& bytes) {
  // Header length is the total size minus 8; for example, an empty frame with 8 bytes appended is
  // stamped 8.
  frame = frame + bytes;
  WriteLong(frame.data() + 4, static_cast<LONG>(frame.size() - 8));
  return frame;
}

VARIANT ByRefInt(LONG& storage) {
  VARIANT v{};
  v.vt = VT_I4 | VT_BYREF;
  v.plVal = &storage;
  return v;
}

class DataDispatchTest : public ::testing::Test {
 protected:
  TComPtr<IDispatch> Proxy(LONG remoteId) { return FInterpreter->MakeProxy(remoteId); }
  void Reply(TBytes frame) { FPeer.Replies.push_back(std::move(frame)); }

  // Invokes method dispId of proxy as a method, with the result and
  // exception record of call when asked for.
  HRESULT Invoke(IDispatch& proxy, TCall& call, DISPID dispId = 5, bool wantResult = true,
                 bool wantException = true) {
    DISPPARAMS params = call.Params();
    return proxy.Invoke(dispId, IID_NULL, 0, DISPATCH_METHOD, &params, wantResult ? &call.Result : nullptr,
                        wantException ? &call.Exception : nullptr, nullptr);
  }
  static HRESULT Lookup(IDispatch& proxy, std::u16string name, DISPID& id) {
    LPOLESTR names[1] = {name.data()};
    return proxy.GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  }
  // The description the last failure left as error information.
  static std::u16string ErrorDescription() {
    TErrorRecord record;
    TakeErrorRecord(record);
    return record.Description;
  }

  TScriptedPeer FPeer;
  // Declared after FPeer, so it is destroyed first. Being a unique_ptr, a test can also destroy it
  // early while proxies still live.
  std::unique_ptr<TDataBlockInterpreter> FInterpreter =
      std::make_unique<TDataBlockInterpreter>(TComPtr<ISendDataBlock>(&FPeer), std::string());
};

// The release frame has action word 0xDA05, length 8, and a payload of type tag 3 (VT_I4) with
// value 7. It is sent only when the last reference goes and is not awaited.
TEST_F(DataDispatchTest, LastReleaseSendsOneReleaseAndWaitsForNothing) {
  TComPtr<IDispatch> proxy = Proxy(7);
  TComPtr<IDispatch> copy = proxy;
  EXPECT_EQ(FInterpreter->ProxyCount(), 1u);
  proxy = nullptr;
  EXPECT_TRUE(FPeer.Sent.empty()) << "a reference is still held";
  copy = nullptr;
  ASSERT_EQ(FPeer.Sent.size(), 1u);
  EXPECT_EQ(ToHex(FPeer.Sent[0].Frame), "05 DA 00 00 08 00 00 00 03 00 00 00 07 00 00 00");
  EXPECT_FALSE(FPeer.Sent[0].Awaited);
  EXPECT_EQ(FInterpreter->ProxyCount(), 0u);
}

TEST_F(DataDispatchTest, EveryObjectReferenceReadIsAProxyOfItsOwn) {
  TValueCodec codec(*FInterpreter);
  // An array of two variants, both the peer's object 4.
  auto block = BlockWithPayload(Hex("0C 20 00 00 01 00 00 00 00 00 00 00 01 00 00 00"
                                    "09 00 00 00 04 00 00 00 09 00 00 00 04 00 00 00"));
  TVariant value;
  codec.ReadValue(*block, value);
  EXPECT_EQ(FInterpreter->ProxyCount(), 2u);
  value.Clear();
  // Each of the two proxies sends its own release naming object 4, although both came from the
  // same remote id.
  ASSERT_EQ(FPeer.Sent.size(), 2u) << "each proxy releases the peer's object once";
  EXPECT_EQ(ValuesOf(FPeer.Sent[0].Frame)[0].ToInt(), 4);
  EXPECT_EQ(ValuesOf(FPeer.Sent[1].Frame)[0].ToInt(), 4);
}

TEST_F(DataDispatchTest, TypeInformationIsNotOffered) {
  TComPtr<IDispatch> proxy = Proxy(1);
  UINT count = 9;
  // A count of 0 is reported, and no request reaches the peer.
  EXPECT_EQ(proxy->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
  ITypeInfo* info = nullptr;
  EXPECT_EQ(proxy->GetTypeInfo(0, 0, &info), E_NOTIMPL);
  EXPECT_TRUE(FPeer.Sent.empty());
}

TEST_F(DataDispatchTest, LookupOfOtherThanOneNameIsNotImplementedAndSendsNothing) {
  TComPtr<IDispatch> proxy = Proxy(7);
  std::u16string one = u"One", two = u"Two", three = u"Three";
  LPOLESTR names[3] = {one.data(), two.data(), three.data()};
  DISPID ids[3] = {};
  for (UINT count : {0u, 2u, 3u}) {
    SCOPED_TRACE(count);
    // Only a lookup of exactly one name is sent.
    EXPECT_EQ(proxy->GetIDsOfNames(IID_NULL, names, count, 0, ids), E_NOTIMPL);
  }
  EXPECT_TRUE(FPeer.Sent.empty());
}

TEST_F(DataDispatchTest, LookupSendsTheNameAndReadsTheId) {
  TComPtr<IDispatch> proxy = Proxy(7);
  Reply(Frame(0xDB03, {I4(S_OK), I4(12)}));
  DISPID id = 0;
  EXPECT_EQ(Lookup(*proxy, u"Ping", id), S_OK);
  EXPECT_EQ(id, 12);
  ASSERT_EQ(FPeer.Sent.size(), 1u);
  // Only the proxy's remote id and the name travel. The reply carries the HRESULT first and then
  // the id.
  EXPECT_EQ(FPeer.Sent[0].Frame, Frame(0xDA03, {I4(7), Text(u"Ping")})) << "the interface id and locale stay here";
  EXPECT_TRUE(FPeer.Sent[0].Awaited);

  Reply(Frame(0xDB03, {I4(DISP_E_UNKNOWNNAME)}));
  id = 99;
  EXPECT_EQ(Lookup(*proxy, u"Nope", id), DISP_E_UNKNOWNNAME);
  // On a failing HRESULT the id is not read, so the caller's 99 survives.
  EXPECT_EQ(id, 99) << "no id without S_OK";
}

TEST_F(DataDispatchTest, InvokeSendsTheCallAndStoresWhatComesBack) {
  TComPtr<IDispatch> proxy = Proxy(7);
  LONG number = 21;
  TVariant text(u"x");
  TCall call;
  call.Args = {ByRefInt(number), text};  // Method("x", &number)
  Reply(Frame(0xDB02, {I4(S_OK), I4(42), Text(u"done")}));
  EXPECT_EQ(Invoke(*proxy, call), S_OK);

  // After the id, dispid, flags, the result-wanted flag, 2 arguments and 0 named ones, the
  // arguments follow in record order. First comes tag 0x4003 (VT_BYREF|VT_I4) with 21 (0x15), then
  // the text argument. The reply gives S_OK, then the new by-reference value 42, then the result.
  const TBytes expected = Appended(Frame(0xDA02, {I4(7), I4(5), I4(DISPATCH_METHOD), Bool(true), I4(2), I4(0)}),
                                   Hex("03 40 00 00 15 00 00 00  08 00 00 00 01 00 00 00 78 00"));
  ASSERT_EQ(FPeer.Sent.size(), 1u);
  EXPECT_EQ(ToHex(FPeer.Sent[0].Frame), ToHex(expected));
  EXPECT_EQ(number, 42) << "the by-reference integer receives the reply's value";
  EXPECT_EQ(call.Args[0].vt, VT_I4 | VT_BYREF) << "the caller's record keeps its type";
  EXPECT_EQ(call.Result.ToUtf8(), "done");
}

TEST_F(DataDispatchTest, NamedArgumentsAndNoResultWanted) {
  TComPtr<IDispatch> proxy = Proxy(2);
  TCall call;
  call.Args = {TVariant(5)};
  call.Named = {DISPID_PROPERTYPUT};
  Reply(Frame(0xDB02, {I4(S_OK)}));
  DISPPARAMS params = call.Params();
  EXPECT_EQ(proxy->Invoke(3, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr), S_OK);
  // Bool(false) because no result was asked for; then one argument, one name (-3), and the value
  // 5.
  EXPECT_EQ(FPeer.Sent.at(0).Frame,
            Frame(0xDA02, {I4(2), I4(3), I4(DISPATCH_PROPERTYPUT), Bool(false), I4(1), I4(1), I4(-3), I4(5)}));
}

TEST_F(DataDispatchTest, MalformedParameterRecordsSendNothing) {
  TComPtr<IDispatch> proxy = Proxy(2);
  TVariant argument(1);
  DISPID named = 1;
  // Each record is inconsistent: arguments declared but no array, more names than arguments, or
  // names counted with no array. All three are refused with E_INVALIDARG before anything is sent.
  DISPPARAMS noArray{nullptr, nullptr, 1, 0};
  DISPPARAMS moreNamesThanArgs{&argument, &named, 1, 2};
  DISPPARAMS noNames{&argument, nullptr, 1, 1};
  for (DISPPARAMS* params : {&noArray, &moreNamesThanArgs, &noNames}) {
    EXPECT_EQ(proxy->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, params, nullptr, nullptr, nullptr), E_INVALIDARG);
  }
  EXPECT_TRUE(FPeer.Sent.empty());
}

TEST_F(DataDispatchTest, ExceptionValuesAreReadEvenWithoutARecordForThem) {
  TComPtr<IDispatch> proxy = Proxy(7);
  // An exception reply gives the HRESULT, the scode and the description, then the by-reference
  // values and the result. Skipping the scode and description would misplace everything after
  // them.
  const TBytes reply = Frame(0xDB02, {I4(DISP_E_EXCEPTION), I4(0x80041234), Text(u"出错了"), I4(42), Text(u"r")});
  for (bool withRecord : {false, true}) {
    SCOPED_TRACE(withRecord);
    Reply(reply);
    LONG number = 1;
    TCall call;
    call.Args = {ByRefInt(number)};
    EXPECT_EQ(Invoke(*proxy, call, 5, true, withRecord), DISP_E_EXCEPTION);
    EXPECT_EQ(number, 42) << "the by-reference value is the one after the description";
    EXPECT_EQ(call.Result.ToUtf8(), "r");
    if (withRecord) {
      EXPECT_EQ(call.Exception.scode, static_cast<SCODE>(0x80041234));
      EXPECT_EQ(call.Description(), u"出错了");
    }
  }
}

// The first value of a 0xDB01 reply is read as an integer. The peer's text cannot convert, so the
// conversion message, not the peer's text, is what surfaces.
TEST_F(DataDispatchTest, AnErrorReplyFailsOnItsFirstValue) {
  TComPtr<IDispatch> proxy = Proxy(7);
  const std::u16string conversion = u"Could not convert variant of type (OleStr) into type (Integer)";
  Reply(Frame(0xDB01, {Text(u"对方出错")}));
  TCall call;
  EXPECT_EQ(Invoke(*proxy, call), DISP_E_EXCEPTION);
  EXPECT_EQ(call.Description(), conversion);

  Reply(Frame(0xDB01, {Text(u"对方出错")}));
  TCall bare;
  // Without an exception record the result is E_UNEXPECTED, and the message goes to error
  // information instead.
  EXPECT_EQ(Invoke(*proxy, bare, 5, true, false), E_UNEXPECTED);
  EXPECT_EQ(ErrorDescription(), conversion) << "without a record the message is error information";

  Reply(Frame(0xDB01, {Text(u"对方出错")}));
  DISPID id = 0;
  EXPECT_EQ(Lookup(*proxy, u"Ping", id), E_UNEXPECTED);
  EXPECT_EQ(ErrorDescription(), conversion);
}

TEST_F(DataDispatchTest, AConnectionThatEndsDuringTheWaitFailsTheCall) {
  TComPtr<IDispatch> proxy = Proxy(7);
  // DeliverBlock returns null, and the interpreter reports kPeerGoneBeforeReply.
  TCall call;  // no reply prepared: the send side answers none
  EXPECT_EQ(Invoke(*proxy, call), DISP_E_EXCEPTION);
  EXPECT_EQ(text::Utf16ToUtf8(call.Description()), kPeerGoneBeforeReply);
}

TEST_F(DataDispatchTest, AProxyThatOutlivesItsInterpreterFailsAndReleasesNothing) {
  TComPtr<IDispatch> proxy = Proxy(3);
  // With the interpreter gone, calls return RPC_E_DISCONNECTED, and the final release sends
  // nothing.
  FInterpreter.reset();
  DISPID id = 0;
  EXPECT_EQ(Lookup(*proxy, u"Ping", id), RPC_E_DISCONNECTED);
  TCall call;
  EXPECT_EQ(Invoke(*proxy, call), RPC_E_DISCONNECTED);
  proxy = nullptr;
  EXPECT_TRUE(FPeer.Sent.empty());
}

TEST_F(DataDispatchTest, CallsFromAnotherThreadAreRefused) {
  TComPtr<IDispatch> proxy = Proxy(3);
  HRESULT lookup = S_OK;
  HRESULT invoke = S_OK;
  // The proxy was made on the test thread; calls from this thread are refused before any send.
  std::thread other([&] {
    DISPID id = 0;
    lookup = Lookup(*proxy, u"Ping", id);
    TCall call;
    invoke = Invoke(*proxy, call);
  });
  other.join();
  EXPECT_EQ(lookup, RPC_E_WRONG_THREAD);
  EXPECT_EQ(invoke, RPC_E_WRONG_THREAD);
  EXPECT_TRUE(FPeer.Sent.empty());
}

TEST_F(DataDispatchTest, NestedCallsAreBounded) {
  TComPtr<IDispatch> proxy = Proxy(7);
  // Every wait for a reply brings a request whose object calls the proxy
  // again, as a hostile peer could arrange.
  HRESULT refused = S_OK;
  std::u16string refusal;
  // Each wait invokes the proxy again, one level deeper. The first refused call's HRESULT and
  // description are kept.
  FPeer.DuringWait = [&] {
    TCall call;
    const HRESULT hr = Invoke(*proxy, call, 5, false);
    if (FAILED(hr) && refused == S_OK) {
      refused = hr;
      refusal = call.Description();
    }
  };
  // One reply for each call that is allowed to send. The call that would pass the bound is refused
  // before sending, so the number of sends equals kMaxRemoteNesting.
  for (int i = 0; i < TDataBlockInterpreter::kMaxRemoteNesting; ++i) Reply(Frame(0xDB02, {I4(S_OK)}));
  TCall outer;
  EXPECT_EQ(Invoke(*proxy, outer, 5, false), S_OK);
  EXPECT_EQ(FPeer.Sent.size(), static_cast<std::size_t>(TDataBlockInterpreter::kMaxRemoteNesting));
  EXPECT_EQ(refused, DISP_E_EXCEPTION);
  EXPECT_EQ(text::Utf16ToUtf8(refusal), kTooManyNestedCalls);
  // The nesting count unwinds fully, including for the refused call.
  EXPECT_EQ(FInterpreter->RemoteNesting(), 0);
}

TEST_F(DataDispatchTest, CreateAndServerListRequests) {
  // The reply payload is a raw object reference: tag 9 (VT_DISPATCH) with remote id 5, which the
  // interpreter turns into a proxy.
  Reply(Appended(Frame(0xDB04, {}), Hex("09 00 00 00 05 00 00 00")));
  TVariant object = FInterpreter->RemoteCreate(u"Peer.Class");
  EXPECT_EQ(FPeer.Sent.at(0).Frame, Frame(0xDA04, {Text(u"Peer.Class")}));
  ASSERT_EQ(object.vt, VT_DISPATCH);
  EXPECT_EQ(FInterpreter->ProxyCount(), 1u) << "the object comes as a proxy";

  Reply(Frame(0xDB12, {TVariant::Null()}));
  EXPECT_EQ(FInterpreter->RemoteServerList().vt, VT_NULL);
  // The server-list request carries an empty payload under action word 0xDA12.
  EXPECT_EQ(ToHex(FPeer.Sent.at(1).Frame), "12 DA 00 00 00 00 00 00");
}

}  // namespace
}  // namespace ss::protocol::test
