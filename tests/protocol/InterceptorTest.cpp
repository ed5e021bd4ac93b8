// The data interceptor named by a port's class id text: loaded from a shared
// library, applied to every block in both directions, created at most once
// per connection; a port whose interceptor cannot be made carries nothing
// unfiltered: the connection is closed.
#include <gtest/gtest.h>

#include "platform/comrt/Apartment.h"
#include "protocol/AppServerName.h"
#include "support/InterpreterFixture.h"
#include "support/interceptor/RunLength.h"

namespace ss::protocol::test {
namespace {

using namespace com;

class InterceptorTest : public InterpreterFixture {
 protected:
  void ServeIntercepted(std::string classIdText, bool connect = true) {
    ServeClasses({}, std::move(classIdText), connect);
  }

  // The frame with its payload run-length coded, as the interceptor sends it.
  static TBytes Compressed(const TBytes& frame) {
    const TBytes coded = RunLengthEncode(frame.data() + 8, frame.size() - 8);
    return Appended(TBytes(frame.begin(), frame.begin() + 8), coded);
  }
  static TBytes Expanded(const TBytes& frame) {
    auto payload = RunLengthDecode(frame.data() + 8, frame.size() - 8, 1 << 20);
    if (!payload) return {};
    return Appended(TBytes(frame.begin(), frame.begin() + 8), *payload);
  }
};

TEST_F(InterceptorTest, CompressesOutgoingAndExpandsIncomingPayloads) {
  ServeIntercepted(kTestInterceptorClassIdText);
  TBytes reply = Request(Compressed(Frame(0xDA04, {Text(kAppServerProgIdW)})));
  EXPECT_EQ(ToHex(Expanded(reply)), "04 DB 00 00 08 00 00 00 09 00 00 00 00 00 00 00");

  // U+6161: both bytes of every code unit are 0x61, so the payload compresses.
  const std::u16string longText(1000, u'\u6161');
  const TBytes request = Frame(0xDA02, InvokeValues(0, kEcho, DISPATCH_METHOD, true, {Text(longText)}));
  const TBytes compressed = Compressed(request);
  ASSERT_LT(compressed.size(), 100u);
  reply = Request(compressed);
  // On the wire the header carries the compressed length.
  EXPECT_EQ(ReadLong(reply.data() + 4), static_cast<LONG>(reply.size() - 8));
  EXPECT_LT(reply.size(), 100u);
  const TValues values = ValuesOf(Expanded(reply));
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].ToInt(), S_OK);
  EXPECT_EQ(values[1].ToU16String(), longText);
  FClient->Close();
  ASSERT_TRUE(FServer->WaitEnded());
  EXPECT_TRUE(FServer->Loop().HadInterceptor());
}

TEST_F(InterceptorTest, ClientTransportWithTheSameInterceptorTalksToTheServer) {
  ServeIntercepted(kTestInterceptorClassIdText, false);
  CoInitialize(nullptr);
  {
    auto transport = TSocketTransport::Create();
    transport->SetAddress("127.0.0.1");
    transport->SetPort(FServer->Port());
    transport->SetInterceptGUID(kTestInterceptorClassIdText);
    transport->SetConnectedState(true);
    const TBytes request = Frame(0xDA04, {Text(kAppServerProgIdW)});
    auto block = TDataBlock::Create();
    block->LoadFrame(request.data(), static_cast<LONG>(request.size()), ToBool32(true));
    transport->SendBlock(block.Get());
    auto reply = transport->ReceiveBlock(true, 0);
    ASSERT_TRUE(reply);
    EXPECT_EQ(ToHex(FrameOf(*reply)), "04 DB 00 00 08 00 00 00 09 00 00 00 00 00 00 00");
    EXPECT_TRUE(transport->HasInterceptor());
  }
  CoUninitialize();
}

TEST_F(InterceptorTest, AnInterceptorThatCannotBeMadeClosesTheConnection) {
  // Nothing registered under the id, text that is no class id, and a class
  // that exists but is no interceptor (one object made and let go at once).
  const std::string texts[] = {"{00000000-0000-0000-0000-0000000000AB}", "not a class id",
                               GuidToString(CLSID_TestServer)};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    FServer.reset();
    FClient.reset();
    ServeIntercepted(text);
    FClient->Send(Frame(0xDA12, {}));
    EXPECT_EQ(FClient->ReceiveUntilClosed(), TBytes{}) << "no block goes out unfiltered";
    ASSERT_TRUE(FServer->WaitEnded());
    EXPECT_TRUE(FServer->Loop().InterceptorTried());
    EXPECT_FALSE(FServer->Loop().HadInterceptor());
  }
  EXPECT_EQ(FCount->Created, 1);
  EXPECT_EQ(FCount->Live, 0) << "the object that was no interceptor went at once";
}

}  // namespace
}  // namespace ss::protocol::test
