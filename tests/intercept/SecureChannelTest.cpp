// The secure channel between a client and a server end: payloads come back
// unchanged and unreadable on the way; a block altered, replayed, reordered,
// dropped or cut short fails, as does a wrong key, an opening outside the
// clock window or one seen before; a failed end stays failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "intercept/secure/SecureChannel.h"
#include "platform/base/Errors.h"

namespace ss::intercept {
namespace {

using TBytes = std::vector<std::uint8_t>;

// Action words passed to Seal and Open. The "altered action word" case shows the action takes part
// in authentication, and 0xDA04 is one of the actions allowed before the server's answer.
constexpr std::int32_t kCall = 0xDA04;
constexpr std::int32_t kReply = 0xDB04;
// The clock reading is in milliseconds: cases at ±299'000 pass and cases at ±301'000 fail against
// the 300 s window.
constexpr std::int64_t kNow = 1'700'000'000'000;

// Every byte equals fill, so ends made with different fills hold different keys and ends made with
// the same fill share one.
TSecretKey Key(std::uint8_t fill) {
  std::array<std::uint8_t, TSecretKey::kSize> bytes{};
  bytes.fill(fill);
  return TSecretKey(bytes);
}

TBytes Text(const std::string& text) { return TBytes(text.begin(), text.end()); }

// Every end made here shares one of the two replay guards. A later server therefore remembers
// openings admitted by an earlier one, which is how the replay case refuses a recorded opening at
// a new server.
class SecureChannelTest : public ::testing::Test {
 protected:
  // A client end with key fill and its clock at clientNow.
  std::unique_ptr<TSecureChannel> Client(std::uint8_t fill = 1, std::int64_t clientNow = kNow) {
    // The client's clock is captured as a constant when the end is made.
    return std::make_unique<TSecureChannel>(TSecureChannel::TRole::Client, Key(fill), FClientGuard,
                                            [clientNow] { return clientNow; });
  }
  // A server end with key fill that started at startedAt.
  std::unique_ptr<TSecureChannel> Server(std::uint8_t fill = 1, std::int64_t startedAt = TSecureChannel::kNoStart) {
    // The server reads FServerNow through this on each call, so a test can move its time after the
    // end exists. With kNoStart, an opening 299 s behind still passes.
    return std::make_unique<TSecureChannel>(TSecureChannel::TRole::Server, Key(fill), FServerGuard,
                                            [this] { return FServerNow; }, TSecureChannel::kDefaultClockWindowMs,
                                            startedAt);
  }
  // Seal and Open work in place on the buffer; these helpers return its bytes afterwards.
  static TBytes Seal(TSecureChannel& end, const TBytes& payload, std::int32_t action = kCall) {
    TVectorPayload buffer(payload);
    end.Seal(action, buffer);
    return buffer.Bytes();
  }
  static TBytes Open(TSecureChannel& end, const TBytes& wire, std::int32_t action = kCall) {
    TVectorPayload buffer(wire);
    end.Open(action, buffer);
    return buffer.Bytes();
  }
  // Yields the EError message, or "accepted" when Open succeeds.
  static std::string Refusal(TSecureChannel& end, const TBytes& wire, std::int32_t action = kCall) {
    try {
      Open(end, wire, action);
    } catch (const EError& error) {
      return error.what();
    }
    return "accepted";
  }
  // Client and server past their first exchange.
  void Connect() {
    // Replaces both ends and runs one opening and one answer. After that, client blocks are plain
    // data blocks and any action passes.
    FClient = Client();
    FServer = Server();
    ASSERT_EQ(Open(*FServer, Seal(*FClient, Text("create"))), Text("create"));
    ASSERT_EQ(Open(*FClient, Seal(*FServer, Text("object 1"), kReply), kReply), Text("object 1"));
  }

  TReplayGuard FClientGuard;
  TReplayGuard FServerGuard;
  std::int64_t FServerNow = kNow;
  std::unique_ptr<TSecureChannel> FClient;
  std::unique_ptr<TSecureChannel> FServer;
};

TEST_F(SecureChannelTest, PayloadsComeBackUnchangedAndUnreadable) {
  FClient = Client();
  FServer = Server();
  const TBytes secret = Text("SELECT SECRET_COLUMN FROM PAYROLL");
  // The client's first block is its hello.
  const TBytes opening = Seal(*FClient, secret);
  EXPECT_EQ(opening[0], TSecureChannel::kClientHello);
  // The opening adds exactly the hello prefix and the tag to the payload's length.
  EXPECT_EQ(opening.size(), secret.size() + TSecureChannel::kClientHelloPrefix + TSecureChannel::kTagSize);
  // Searches from index 7 on, that is for "SECRET_COLUMN FROM PAYROLL", which must not appear in
  // clear in the sealed bytes.
  EXPECT_EQ(std::search(opening.begin(), opening.end(), secret.begin() + 7, secret.end()), opening.end());
  EXPECT_EQ(Open(*FServer, opening), secret);
  EXPECT_EQ(FServer->Role(), TSecureChannel::TRole::Server);

  // A release is never answered: the client's next block is still early.
  const TBytes early = Seal(*FClient, Text("release"));
  EXPECT_EQ(early[0], TSecureChannel::kEarly);
  EXPECT_EQ(Open(*FServer, early), Text("release"));

  // The server's first answer is marked as its hello; once the client opens it, client blocks
  // carry kData.
  const TBytes answer = Seal(*FServer, Text("rows"), kReply);
  EXPECT_EQ(answer[0], TSecureChannel::kServerHello);
  EXPECT_EQ(Open(*FClient, answer, kReply), Text("rows"));
  for (int i = 0; i < 5; ++i) {
    const TBytes request = Seal(*FClient, Text("request " + std::to_string(i)));
    EXPECT_EQ(request[0], TSecureChannel::kData);
    EXPECT_EQ(Open(*FServer, request), Text("request " + std::to_string(i)));
    // An empty payload seals and opens as well.
    EXPECT_EQ(Open(*FClient, Seal(*FServer, TBytes{}, kReply), kReply), TBytes{});
  }
}

TEST_F(SecureChannelTest, AlteredReplayedReorderedDroppedOrCutBlocksFail) {
  struct TCase {
    const char* Name;
    // What arrives at the server after two blocks were sealed.
    std::function<std::vector<TBytes>(TBytes, TBytes)> Arrives;
    // The action the server opens with instead of kCall. The "altered action word" case keeps the
    // bytes intact and changes only this.
    std::int32_t Action = kCall;
  } cases[] = {
      {"altered payload", [](TBytes a, TBytes) { a[3] ^= 1; return std::vector<TBytes>{a}; }},
      {"altered tag", [](TBytes a, TBytes) { a.back() ^= 0x80; return std::vector<TBytes>{a}; }},
      {"altered action word", [](TBytes a, TBytes) { return std::vector<TBytes>{a}; }, 0xDA02},
      {"replayed", [](TBytes a, TBytes) { return std::vector<TBytes>{a, a}; }},
      {"reordered", [](TBytes a, TBytes b) { return std::vector<TBytes>{b, a}; }},
      {"dropped", [](TBytes, TBytes b) { return std::vector<TBytes>{b}; }},
      {"cut short", [](TBytes a, TBytes) { a.resize(a.size() - 5); return std::vector<TBytes>{a}; }},
      {"cut to its kind", [](TBytes a, TBytes) { a.resize(1); return std::vector<TBytes>{a}; }},
      {"kind changed", [](TBytes a, TBytes) { a[0] = TSecureChannel::kEarly; return std::vector<TBytes>{a}; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Fresh ends for each case, since the refusal below leaves the server failed.
    Connect();
    const TBytes first = Seal(*FClient, Text("first request"));
    const TBytes second = Seal(*FClient, Text("second request"));
    std::string message = "accepted";
    // Blocks are opened in order until one is refused. "Reordered" fails on b arriving first and
    // "dropped" fails on b arriving without a. If all pass, message stays "accepted" and the
    // expectation below fails.
    for (const TBytes& block : c.Arrives(first, second)) {
      message = Refusal(*FServer, block, c.Action);
      if (message != "accepted") break;
    }
    EXPECT_NE(message.find("Secure connection refused: "), std::string::npos) << message;
    EXPECT_TRUE(FServer->Failed());
    // A failed end stays failed, even for the right block, and seals nothing.
    EXPECT_NE(Refusal(*FServer, second).find("failed before"), std::string::npos);
    TVectorPayload reply(Text("error reply"));
    EXPECT_THROW(FServer->Seal(kReply, reply), EError);
  }
}

TEST_F(SecureChannelTest, TheServersBlocksAreCheckedByTheClientAlike) {
  Connect();
  TBytes answer = Seal(*FServer, Text("rows"), kReply);
  // Flipping one bit inside the answer makes the client's authentication fail.
  answer[2] ^= 4;
  EXPECT_NE(Refusal(*FClient, answer, kReply).find("failed authentication"), std::string::npos);

  FClient = Client();
  // This fresh client has sent its opening, so it now waits for the server's hello.
  Seal(*FClient, Text("create"));
  // A server without the interceptor answers with a plain error reply.
  const std::string plain = Refusal(*FClient, {0x08, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00}, 0xDB01);
  EXPECT_NE(plain.find("the server's first block is no secure answer"), std::string::npos) << plain;
}

TEST_F(SecureChannelTest, AWrongKeyFailsOnBothSides) {
  FClient = Client(1);
  FServer = Server(2);
  // The key fills differ, so the client's opening does not authenticate at the server.
  const std::string atServer = Refusal(*FServer, Seal(*FClient, Text("create")));
  EXPECT_NE(atServer.find("the client's first block does not authenticate (the client has another key"),
            std::string::npos) << atServer;
  EXPECT_EQ(FServerGuard.Size(), 0u) << "only authenticated openings are remembered";

  // The server's answer with another key, as the client sees it.
  FClient = Client(1);
  // All three ends share fill 1. Yet the server's answer follows otherClient's opening, so
  // FClient, which sent its own opening, refuses it.
  auto server = Server(1);
  auto otherClient = Client(1);
  Open(*server, Seal(*otherClient, Text("create")));
  Seal(*FClient, Text("create"));
  const std::string atClient = Refusal(*FClient, Seal(*server, Text("object"), kReply), kReply);
  EXPECT_NE(atClient.find("the server's first block does not authenticate"), std::string::npos) << atClient;
}

TEST_F(SecureChannelTest, OpeningsAreRefusedOutsideTheClockWindowAndWhenSeenBefore) {
  struct TCase {
    const char* Name;
    std::int64_t ClientNow;
    bool Accepted;
  } cases[] = {
      {"on time", kNow, true},
      {"a little behind", kNow - 299'000, true},
      {"a little ahead", kNow + 299'000, true},
      {"too far behind", kNow - 301'000, false},
      {"too far ahead", kNow + 301'000, false},
      {"far off", std::numeric_limits<std::int64_t>::min(), false},
  };
  // "far off" uses the smallest int64, where subtracting it from kNow would overflow; it must
  // still be refused.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto client = Client(1, c.ClientNow);
    auto server = Server();
    const std::string message = Refusal(*server, Seal(*client, Text("create")));
    if (c.Accepted) {
      EXPECT_EQ(message, "accepted");
    } else {
      // The refusal states how many seconds the clocks differ.
      EXPECT_NE(message.find("s away from the server's clock, more than the 300 s allowed"), std::string::npos)
          << message;
    }
  }

  // A recorded opening replayed to a new connection within the window.
  auto client = Client();
  const TBytes opening = Seal(*client, Text("create"));
  auto server = Server();
  EXPECT_EQ(Open(*server, opening), Text("create"));
  // This new server shares FServerGuard with the first, so the same opening is refused as seen.
  auto replayed = Server();
  EXPECT_NE(Refusal(*replayed, opening).find("was seen before (a recorded connection replayed)"), std::string::npos);
  // Once the window has passed, its time refuses it.
  FServerNow = kNow + 301'000;
  // At 301 s later the clock window refuses the opening, so the refusal no longer depends on the
  // guard remembering it.
  auto later = Server();
  EXPECT_NE(Refusal(*later, opening).find("more than the 300 s allowed"), std::string::npos);
}

TEST_F(SecureChannelTest, OpeningsMadeBeforeTheServerStartedAreRefused) {
  // A server restarted at kNow has forgotten what its earlier run admitted:
  // an opening from before its start, however fresh, is refused.
  struct TCase {
    const char* Name;
    std::int64_t ClientNow;
    bool Accepted;
  } cases[] = {
      {"recorded for the earlier run", kNow - 2'000, false},
      {"just before the start", kNow - 1, false},
      {"at the start", kNow, true},
      {"after the start", kNow + 1'000, true},
  };
  // The server's clock sits 1 s past its start, so every case falls inside the clock window and
  // only the start time decides. One millisecond before the start is refused; the start itself
  // passes.
  FServerNow = kNow + 1'000;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto client = Client(1, c.ClientNow);
    auto server = Server(1, kNow);
    const std::string message = Refusal(*server, Seal(*client, Text("create")));
    if (c.Accepted) {
      EXPECT_EQ(message, "accepted");
    } else {
      EXPECT_NE(message.find("s before the server started (a connection recorded for an earlier run replayed"),
                std::string::npos)
          << message;
      // A refused opening leaves the server failed.
      EXPECT_TRUE(server->Failed());
    }
  }
}

TEST_F(SecureChannelTest, UnderTheEarlyKeyOnlyCreateServerListsAndReleasePass) {
  struct TCase {
    std::int32_t Action;
    bool Allowed;
  } cases[] = {
      {0xDA04, true},  {0xDA05, true},  {0xDA10, true},  {0xDA12, true}, {0xDA02, false},
      {0xDA03, false}, {0xDA01, false}, {0xDB04, false}, {0xDA11, false}, {0x1DA04, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Action);
    // 0x1DA04 passes as 0xDA04 does, while the reply action 0xDB04 and 0xDA11 do not.
    EXPECT_EQ(TSecureChannel::AllowedEarly(c.Action), c.Allowed);
    // As the opening block.
    auto client = Client();
    auto server = Server();
    // Each action is tried both as the opening and as the block after an opening sealed with the
    // allowed 0xDA05; both must give the same verdict.
    const std::string first = Refusal(*server, Seal(*client, Text("request"), c.Action), c.Action);
    // As an early block after an allowed opening.
    auto client2 = Client();
    auto server2 = Server();
    ASSERT_EQ(Open(*server2, Seal(*client2, Text("release"), 0xDA05), 0xDA05), Text("release"));
    const std::string early = Refusal(*server2, Seal(*client2, Text("request"), c.Action), c.Action);
    for (const std::string& message : {first, early}) {
      if (c.Allowed) {
        EXPECT_EQ(message, "accepted");
      } else {
        EXPECT_NE(message.find("a block before the server's answer may only create an object, list servers or "
                               "release an object, not action 0x"),
                  std::string::npos)
            << message;
      }
    }
  }
  // Once the server has answered, any request passes.
  Connect();
  // 0xDA02, which is refused while early, passes once the server has answered.
  EXPECT_EQ(Open(*FServer, Seal(*FClient, Text("invoke"), 0xDA02), 0xDA02), Text("invoke"));
}

TEST_F(SecureChannelTest, TheRoleIsFixedWhenTheChannelIsMade) {
  // A server never seals first, a client never opens first: neither turns
  // into the other side.
  auto server = Server();
  TVectorPayload reply(Text("unasked"));
  // A server that has opened nothing has nothing to answer, so Seal throws and its role stays
  // Server.
  EXPECT_THROW(server->Seal(kReply, reply), EError);
  EXPECT_EQ(server->Role(), TSecureChannel::TRole::Server);
  auto client = Client();
  auto other = Client();
  // A client that has sent nothing refuses to open anything, even a valid opening under the same
  // key.
  const std::string message = Refusal(*client, Seal(*other, Text("create")));
  EXPECT_NE(message.find("the client cannot receive before its first block"), std::string::npos) << message;
  EXPECT_EQ(client->Role(), TSecureChannel::TRole::Client);
}

TEST_F(SecureChannelTest, APlainClientIsToldWhatIsWrong) {
  FServer = Server();
  // Bytes that do not start with the client hello mark are refused at the first block.
  const std::string message = Refusal(*FServer, {0x08, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x41, 0x00});
  EXPECT_NE(message.find("the client's first block is no secure opening (a client without the secure interceptor"),
            std::string::npos) << message;
  FServer = Server();
  // An empty block gets its own message.
  EXPECT_NE(Refusal(*FServer, {}).find("an empty block"), std::string::npos);
}

// Admit's second argument acts as an expiry and the third as the current time. a, kept until 1000,
// is seen at 500 but admitted again at 1001, leaving the guard holding a and b.
TEST(ReplayGuardTest, ForgetsExpiredOpeningsAndRefusesWhenFull) {
  TReplayGuard guard;
  TReplayGuard::TOpening a{};
  TReplayGuard::TOpening b{};
  b[0] = 1;
  EXPECT_EQ(guard.Admit(a, 1000, 0), TReplayGuard::TAdmission::Admitted);
  EXPECT_EQ(guard.Admit(a, 1000, 500), TReplayGuard::TAdmission::Seen);
  EXPECT_EQ(guard.Admit(b, 2000, 1000), TReplayGuard::TAdmission::Admitted);
  EXPECT_EQ(guard.Admit(a, 3000, 1001), TReplayGuard::TAdmission::Admitted) << "a had expired";
  EXPECT_EQ(guard.Size(), 2u);
  // Fills the guard up to kMaxRemembered entries, each expiring at 5000.
  for (std::size_t i = guard.Size(); i < TReplayGuard::kMaxRemembered; ++i) {
    TReplayGuard::TOpening next{};
    // Copying i into bytes 4 onward and setting byte 0 to 2 makes every filler differ from the
    // others, from a and from b.
    std::memcpy(next.data() + 4, &i, sizeof i);
    next[0] = 2;
    ASSERT_EQ(guard.Admit(next, 5000, 1001), TReplayGuard::TAdmission::Admitted);
  }
  TReplayGuard::TOpening one_more{};
  one_more[0] = 3;
  // With the guard full and nothing expired at 1001, a new opening is refused as Full. At 5001
  // every entry is gone, since the latest expired at 5000.
  EXPECT_EQ(guard.Admit(one_more, 5000, 1001), TReplayGuard::TAdmission::Full);
  EXPECT_EQ(guard.Admit(one_more, 9000, 5001), TReplayGuard::TAdmission::Admitted) << "room once they expired";
}

}  // namespace
}  // namespace ss::intercept
