// The plugin libraries end to end: sockhost serving a port with each
// interceptor, socketclient's query through it (in this process, and as the
// program), raw connections that alter, repeat, reorder, drop or cut blocks,
// a recorded connection replayed, wrong keys and clients without the plugin.
// After every refusal the host goes on serving others.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "InterceptHostFixture.h"
#include "WireRelay.h"

namespace ss::intercept::test {
namespace {

bool Contains(const TBytes& bytes, const std::string& text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

std::string Utf16(const std::string& ascii) {
  std::string text;
  for (char c : ascii) text += {c, '\0'};
  return text;
}

constexpr std::int32_t kAppServerList = 0xDA12;
constexpr std::int32_t kServerList = 0xDA10;

class InterceptServingTest : public TInterceptHostFixture {
 protected:
  // A query with the interceptor succeeds and prints every row.
  void ExpectServing(const std::string& interceptGUID, const std::string& keyFile = {}) {
    const TQueryRun run = Query(interceptGUID, keyFile);
    EXPECT_EQ(run.Exit, 0) << run.Err;
    EXPECT_NE(run.Out.find("2999,customer 2999 of the north-east region"), std::string::npos) << run.Out.substr(0, 200);
  }
  // The query through a relay, with the bytes that travelled.
  struct TRelayed {
    TQueryRun Run;
    TBytes Up;
    TBytes Down;
  };
  TRelayed QueryThroughRelay(const std::string& interceptGUID, const std::string& keyFile = {}) {
    TWireRelay relay(FPort);
    TRelayed relayed;
    relayed.Run = Query(interceptGUID, keyFile, relay.Port());
    relayed.Up = relay.Upstream();
    relayed.Down = relay.Downstream();
    return relayed;
  }
};

TEST_F(InterceptServingTest, AQueryThroughEachPluginReturnsTheSameRowsAndChangesTheWire) {
  StartHost("");
  const TRelayed plain = QueryThroughRelay("");
  ASSERT_EQ(plain.Run.Exit, 0) << plain.Run.Err;
  EXPECT_NE(std::count(plain.Run.Out.begin(), plain.Run.Out.end(), '\n'), 0);
  // What the other checks look for is there in the clear.
  ASSERT_TRUE(Contains(plain.Up, Utf16(kRowsQuery)));
  ASSERT_TRUE(Contains(plain.Down, "of the north-east region"));

  StartHost(Zstd());
  const TRelayed zstd = QueryThroughRelay(Zstd());
  EXPECT_EQ(zstd.Run.Exit, 0) << zstd.Run.Err;
  EXPECT_EQ(zstd.Run.Out, plain.Run.Out);
  EXPECT_LT(zstd.Down.size() * 2, plain.Down.size()) << "zstd " << zstd.Down.size() << ", plain " << plain.Down.size();

  StartHost(Secure());
  const TRelayed secure = QueryThroughRelay(Secure(), FClientKey);
  EXPECT_EQ(secure.Run.Exit, 0) << secure.Run.Err;
  EXPECT_EQ(secure.Run.Out, plain.Run.Out);
  EXPECT_FALSE(Contains(secure.Up, Utf16(kRowsQuery))) << "the query's text travelled in the clear";
  EXPECT_FALSE(Contains(secure.Up, Utf16("CUSTOMERS")));
  EXPECT_FALSE(Contains(secure.Down, "north-east"));
  EXPECT_FALSE(Contains(secure.Down, Utf16("north-east")));
  EXPECT_EQ(EventLog(), "");
}

TEST_F(InterceptServingTest, AlteredReplayedReorderedDroppedOrCutBlocksCloseTheConnection) {
  StartHost(Secure());
  struct TCase {
    const char* Name;
    // The frames sent after the first exchange, from the two next sealed ones.
    std::function<std::vector<TBytes>(TBytes, TBytes)> Sent;
    const char* Logged;
  } cases[] = {
      {"altered", [](TBytes a, TBytes) { a[10] ^= 1; return std::vector<TBytes>{a}; }, "failed authentication"},
      {"action word altered", [](TBytes a, TBytes) { a[0] = 0x12; return std::vector<TBytes>{a}; },
       "failed authentication"},
      {"replayed", [](TBytes a, TBytes) { return std::vector<TBytes>{a, a}; }, "failed authentication"},
      {"reordered", [](TBytes a, TBytes b) { return std::vector<TBytes>{b, a}; }, "failed authentication"},
      {"dropped", [](TBytes, TBytes b) { return std::vector<TBytes>{b}; }, "failed authentication"},
      {"truncated", [](TBytes a, TBytes) {
         a.resize(a.size() - 4);
         protocol::WriteLong(a.data() + 4, static_cast<com::LONG>(a.size() - 8));
         return std::vector<TBytes>{a};
       }, "failed authentication"},
      {"plain", [](TBytes, TBytes) { return std::vector<TBytes>{TSecureWireClient::Frame(kServerList, {})}; },
       "an empty block"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSecureWireClient client(FPort, FClientKey);
    client.Send(client.Sealed(kAppServerList, {}));
    EXPECT_EQ(client.Reply(), 0xDB12);
    const TBytes next = client.Sealed(kServerList, {});
    const TBytes after = client.Sealed(kAppServerList, {});
    for (const TBytes& frame : c.Sent(next, after)) client.Send(frame);
    // A frame before the refused one (the original of a copy) is answered;
    // then the server closes.
    std::string ended;
    for (int replies = 0; ended.empty() && replies < 3; ++replies) {
      try {
        EXPECT_EQ(client.Reply() & 0xFF00, 0xDB00);
      } catch (const std::exception& e) {
        ended = e.what();
      }
    }
    EXPECT_EQ(ended, "the server closed the connection");
    const std::string log = EventLog();
    EXPECT_NE(log.find("ss_secure_intercept\tError\tConnection closed: Secure connection refused: "), std::string::npos)
        << log;
    EXPECT_NE(log.find(c.Logged), std::string::npos) << log;
  }
  ExpectServing(Secure(), FClientKey);
}

TEST_F(InterceptServingTest, ARecordedConnectionReplayedFromItsStartIsRefused) {
  StartHost(Secure());
  const TRelayed recorded = QueryThroughRelay(Secure(), FClientKey);
  ASSERT_EQ(recorded.Run.Exit, 0) << recorded.Run.Err;

  ss::testing::TWireClient replay(FPort);
  replay.Send(recorded.Up);
  EXPECT_TRUE(replay.Closed()) << "the server answered a replayed connection";
  EXPECT_NE(EventLog().find("the client's opening block was seen before (a recorded connection replayed)"),
            std::string::npos)
      << EventLog();

  ExpectServing(Secure(), FClientKey);
}

TEST_F(InterceptServingTest, AWrongOrMissingKeyFailsCleanlyOnBothSides) {
  StartHost(Secure());
  const std::string other = WriteKey("other.key", kOtherKeyText, 0600);
  TQueryRun run = Query(Secure(), other);
  EXPECT_EQ(run.Exit, socketclient::kExitConnection);
  EXPECT_NE(run.Err.find("does its port use the same data interceptor, and the same key?"), std::string::npos) << run.Err;
  EXPECT_NE(EventLog().find("the client's first block does not authenticate (the client has another key"),
            std::string::npos);

  const std::string shared = WriteKey("shared.key", kKeyText, 0644);
  run = Query(Secure(), shared);
  EXPECT_EQ(run.Exit, socketclient::kExitConnection);
  EXPECT_NE(run.Err.find("The key file " + shared + " may be used by others (mode 0644)"), std::string::npos) << run.Err;

  // The server's key file gone: no key, no connection, and the log says why.
  std::filesystem::remove(FServerKey);
  run = Query(Secure(), FClientKey);
  EXPECT_EQ(run.Exit, socketclient::kExitConnection);
  EXPECT_NE(EventLog().find("The key file " + FServerKey + " cannot be opened"), std::string::npos) << EventLog();
  WriteKey("server.key", kKeyText, 0600);
  ExpectServing(Secure(), FClientKey);
}

TEST_F(InterceptServingTest, ClientsWithoutTheRightPluginGetAClearErrorNotAHang) {
  struct TCase {
    const char* Name;
    std::string Port;
    std::string Client;
    const char* Says;
  } cases[] = {
      {"plain client, secure port", Secure(), "", "Error reading from socket"},
      {"plain client, zstd port", Zstd(), "", "Error reading from socket"},
      {"zstd client, plain port", "", Zstd(), "unknown marker"},
      {"secure client, plain port", "", Secure(), "the server's first block is no secure answer"},
      {"secure client, zstd port", Zstd(), Secure(), "does its port use the same data interceptor"},
      {"unregistered interceptor", "", "{00000000-0000-0000-0000-0000000000AB}", "cannot be created"},
  };
  std::string port = "none yet";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Port != port) StartHost(port = c.Port);
    const auto start = std::chrono::steady_clock::now();
    const TQueryRun run = Query(c.Client, c.Client == Secure() ? FClientKey : "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_NE(run.Exit, 0);
    EXPECT_NE(run.Err.find(c.Says), std::string::npos) << run.Err;
    ExpectServing(c.Port, c.Port == Secure() ? FClientKey : "");
  }
}

TEST_F(InterceptServingTest, AZstdBlockThatDoesNotDecompressClosesTheConnection) {
  StartHost(Zstd());
  ss::testing::TWireClient client(FPort);
  client.Send(TSecureWireClient::Frame(kServerList, {0xC2, 0x00, 0x10, 0x00, 0x00, 0x28, 0xB5, 0x2F, 0xFD, 0x01, 0x02}));
  EXPECT_TRUE(client.Closed());
  EXPECT_NE(EventLog().find("ss_zstd_intercept\tError\tConnection closed: The zstd interceptor refused a block: "
                            "it does not decompress"),
            std::string::npos)
      << EventLog();
  ExpectServing(Zstd());
}

TEST_F(InterceptServingTest, SocketclientTakesTheInterceptorAndItsKeyFile) {
  StartHost(Secure());
  THostRun good(SS_SOCKETCLIENT_PATH, {"--port", std::to_string(FPort), "--host", "127.0.0.1", "--intercept", Secure(),
                                       "--key-file", FClientKey, "--format", "csv", "query", kRowsQuery});
  EXPECT_EQ(good.WaitExit(std::chrono::seconds(60)), 0) << good.ErrorOutput();
  THostRun byProgId(SS_SOCKETCLIENT_PATH, {"--port", std::to_string(FPort), "--host", "127.0.0.1", "--intercept",
                                           kSecureInterceptProgId, "--key-file", FClientKey, "servers"});
  EXPECT_EQ(byProgId.WaitExit(std::chrono::seconds(60)), 0) << byProgId.ErrorOutput();
  THostRun keyAlone(SS_SOCKETCLIENT_PATH, {"--key-file", FClientKey, "servers"});
  EXPECT_EQ(keyAlone.WaitExit(), socketclient::kExitUsage);
  EXPECT_NE(keyAlone.ErrorOutput().find("--key-file needs --intercept"), std::string::npos);
}

}  // namespace
}  // namespace ss::intercept::test
