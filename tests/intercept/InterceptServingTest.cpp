// The plugin libraries end to end: sockhost serving a port with each
// interceptor, socketclient's query through it (in this process, and as the
// program), raw connections that alter, repeat, reorder, drop or cut blocks,
// a recorded connection replayed, wrong keys and clients without the plugin.
// After every refusal the host goes on serving others.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <utility>

#include "InterceptHostFixture.h"
#include "WireRelay.h"
#include "protocol/AppServerName.h"
#include "support/Frames.h"
#include "support/Sanitizers.h"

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

  // A restarted server has forgotten what it admitted, but the recording is
  // older than its start.
  StartHost(Secure());
  ss::testing::TWireClient afterRestart(FPort);
  afterRestart.Send(recorded.Up);
  EXPECT_TRUE(afterRestart.Closed()) << "a restarted server answered a replayed connection";
  EXPECT_NE(EventLog().find("s before the server started (a connection recorded for an earlier run replayed"),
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

// A client that speaks the zstd form by hand and compresses as loosely as a
// hostile sender would (any size, any ratio).
class TZstdWireClient {
 public:
  explicit TZstdWireClient(std::uint16_t port) : FWire(port) {}
  // The frame of a request whose payload is compressed in turn.
  TBytes Compressed(std::int32_t actionWord, TBytes payload) {
    TVectorPayload buffer(std::move(payload));
    FSender.Compress(buffer);
    return TSecureWireClient::Frame(actionWord, buffer.Bytes());
  }
  void Send(const TBytes& frame) { FWire.Send(frame); }
  // The next reply: its action word and its payload's values.
  std::pair<std::int32_t, std::vector<ss::testing::TWireValue>> Reply() {
    const TBytes frame = FWire.ReceiveFrame();
    TVectorPayload buffer(TBytes(frame.begin() + 8, frame.end()));
    FReceiver.Expand(buffer);
    return {protocol::ReadLong(frame.data()), ss::testing::ReadValues(buffer.Bytes())};
  }
  bool Closed() { return FWire.Closed(); }
  // A new object of the application server on this connection: its id.
  com::LONG CreateObject() {
    const TBytes request = ss::testing::CreateRequest(protocol::kAppServerProgIdW);
    Send(Compressed(0xDA04, TBytes(request.begin() + 8, request.end())));
    const auto created = Reply();
    if (created.first != 0xDB04 || created.second.empty()) throw std::runtime_error("no object was created");
    return created.second[0].Integer;
  }

 private:
  static TZstdSettings Loose() {
    TZstdSettings settings;
    settings.MaxPayloadSize = kMaxPayloadSize - 1;
    settings.MaxRatio = std::size_t{1} << 30;
    return settings;
  }
  TZstdCodec FSender{Loose()};
  TZstdCodec FReceiver{TZstdSettings{}};
  ss::testing::TWireClient FWire;
};

// The host's resident memory at its peak since the last ResetPeak, in KiB.
long PeakKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}
void ResetPeak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// A call to object with count arguments: Empty ones, except a variant array
// of `elements` Empty elements first and a string of random text second.
TBytes BombPayload(com::LONG object, com::LONG count, std::size_t elements, std::size_t randomUnits) {
  const TBytes frame = ss::testing::TPayloadWriter()
                           .Integer(object)
                           .Integer(1)
                           .Integer(1)
                           .Bool(true)
                           .Integer(count)
                           .Integer(0)
                           .Frame(0xDA02);
  TBytes payload(frame.begin() + 8, frame.end());
  auto put = [&payload](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) payload.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put(0x200C);  // an array of variants: one dimension, 0 .. elements - 1
  put(1);
  put(0);
  put(static_cast<std::uint32_t>(elements - 1));
  payload.resize(payload.size() + 4 * elements, 0);
  put(0x0008);
  put(static_cast<std::uint32_t>(randomUnits));
  std::mt19937 random(11);
  for (std::size_t i = 0; i < randomUnits * 2; ++i) payload.push_back(static_cast<std::uint8_t>(random()));
  payload.resize(payload.size() + 4 * static_cast<std::size_t>(count - 2), 0);
  return payload;
}

TEST_F(InterceptServingTest, AZstdBombCostsLittleAndClosesOnlyItsOwnConnection) {
  StartHost(Zstd());
  const pid_t host = FHost->Pid();
  TZstdWireClient other(FPort);
  other.CreateObject();

  struct TCase {
    const char* Name;
    std::function<TBytes(com::LONG)> Payload;
    bool Served;  // the call is within every limit and answered
    const char* Logged;
  } cases[] = {
      // 30 MiB of Empty values in a few KB: far past the ratio.
      {"arguments", [](com::LONG object) { return BombPayload(object, 65535, 7'800'000, 1); }, false,
       "(MaxRatio)"},
      // The most the ratio lets through in 64 KB: a large array of variants
      // made to fit with random text the compression cannot shrink.
      {"array within the ratio", [](com::LONG object) { return BombPayload(object, 65535, 900'000, 31'000); }, true,
       nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TZstdWireClient bomber(FPort);
    const TBytes payload = c.Payload(bomber.CreateObject());
    const TBytes frame = bomber.Compressed(0xDA02, payload);
    ASSERT_LE(frame.size(), 64u * 1024) << "not a bomb by this test's measure";
    const long before = FHost->ResidentKiB();
    ResetPeak(host);
    bomber.Send(frame);
    if (c.Served) {
      EXPECT_EQ(bomber.Reply().first, 0xDB02);
    } else {
      EXPECT_TRUE(bomber.Closed());
      EXPECT_NE(EventLog().find(c.Logged), std::string::npos) << EventLog();
    }
    const long peak = PeakKiB(host);
    std::cout << "[ figure ] zstd bomb (" << c.Name << "): " << frame.size() << " bytes on the wire, "
              << payload.size() << " declared; the host's resident memory " << before << " KiB before, peak "
              << peak << " KiB (+" << (peak - before) / 1024 << " MiB)\n";
    if (!ss::testing::kSanitizedBuild) {
      EXPECT_LE(peak - before, 64 * 1024);
    }
    // The other client goes on.
    other.Send(other.Compressed(0xDA10, {}));
    EXPECT_EQ(other.Reply().first & 0xFF00, 0xDB00);
  }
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
