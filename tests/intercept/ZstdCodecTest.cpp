// The zstd codec: payloads go out stored or compressed and come back
// unchanged, one stream per direction across blocks; what comes in is
// untrusted and every malformed form is refused with a message.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "intercept/zstd/ZstdCodec.h"
#include "platform/base/Errors.h"

namespace ss::intercept {
namespace {

using TBytes = std::vector<std::uint8_t>;

TBytes Text(const std::string& text) { return TBytes(text.begin(), text.end()); }

TBytes Rows(int count, int from = 0) {
  std::string text;
  for (int i = from; i < from + count; ++i) text += "row " + std::to_string(i) + " customer of the north-east region;";
  return Text(text);
}

// Rows that each carry a random token: they compress about as real data does.
TBytes VariedRows(int count) {
  std::mt19937 generator(3);
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "row " + std::to_string(i) + " customer " + std::to_string(generator()) + " of the north-east region;";
  }
  return Text(text);
}

TBytes Random(std::size_t size, unsigned seed = 7) {
  std::mt19937 generator(seed);
  TBytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(generator());
  return bytes;
}

// A sender's codec and a receiver's, as the two ends of one direction.
class ZstdCodecTest : public ::testing::Test {
 protected:
  TBytes Send(const TBytes& payload) {
    TVectorPayload buffer(payload);
    FSender.Compress(buffer);
    return buffer.Bytes();
  }
  TBytes Receive(const TBytes& wire) {
    TVectorPayload buffer(wire);
    FReceiver.Expand(buffer);
    return buffer.Bytes();
  }
  // What a fresh receiver says to wire.
  static std::string Refusal(const TBytes& wire) {
    try {
      TZstdCodec receiver{TZstdSettings{}};
      TVectorPayload buffer(wire);
      receiver.Expand(buffer);
    } catch (const EError& error) {
      return error.what();
    }
    return "accepted";
  }

  TZstdCodec FSender{TZstdSettings{}};
  TZstdCodec FReceiver{TZstdSettings{}};
};

TEST_F(ZstdCodecTest, EachFormComesBackUnchanged) {
  struct TCase {
    const char* Name;
    TBytes Payload;
    std::uint8_t Marker;
  } cases[] = {
      {"empty", {}, TZstdCodec::kStored},
      {"below the threshold", Text("short request"), TZstdCodec::kStored},
      {"rows", Rows(500), TZstdCodec::kCompressed},
      {"random bytes", Random(4000), TZstdCodec::kStoredRestart},
      {"rows after the restart", Rows(500, 500), TZstdCodec::kCompressed},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TBytes wire = Send(c.Payload);
    ASSERT_FALSE(wire.empty());
    EXPECT_EQ(wire[0], c.Marker);
    if (c.Marker == TZstdCodec::kCompressed) {
      EXPECT_LT(wire.size() * 4, c.Payload.size());
    }
    EXPECT_LE(wire.size(), c.Payload.size() + 1);
    EXPECT_EQ(Receive(wire), c.Payload);
  }
}

TEST_F(ZstdCodecTest, StreamingCarriesHistoryAcrossBlocksAndFramesDoNot) {
  TZstdSettings single;
  single.Streaming = false;
  TZstdCodec frameSender(single);
  const TBytes first = Rows(200);
  EXPECT_EQ(Receive(Send(first)), first);
  // The same rows again: the stream refers back to the first block.
  const TBytes streamed = Send(first);
  TVectorPayload framed(first);
  frameSender.Compress(framed);
  EXPECT_LT(streamed.size() * 4, framed.Bytes().size());
  EXPECT_EQ(Receive(streamed), first);
  // A receiver reads a frame-per-block sender the same way.
  TZstdCodec frameReceiver{TZstdSettings{}};
  for (int i = 0; i < 3; ++i) {
    TVectorPayload block(Rows(100, i * 100));
    frameSender.Compress(block);
    frameReceiver.Expand(block);
    EXPECT_EQ(block.Bytes(), Rows(100, i * 100));
  }
}

TEST_F(ZstdCodecTest, MalformedFormsAreRefused) {
  const TBytes good = Send(Rows(300));
  TBytes corrupt = good;
  for (std::size_t i = 8; i < corrupt.size(); ++i) corrupt[i] ^= 0x5A;
  TBytes declaresMore = good;
  declaresMore[1] += 1;
  TBytes declaresLess = good;
  declaresLess[1] -= 1;
  struct TCase {
    const char* Name;
    TBytes Wire;
    const char* Message;
  } cases[] = {
      {"empty", {}, "empty payload carries no marker"},
      {"plain value", {0x08, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x41, 0x00}, "unknown marker 0x08"},
      {"header cut", {TZstdCodec::kCompressed, 0x10, 0x00}, "shorter than its header"},
      {"declares nothing", {TZstdCodec::kCompressed, 0, 0, 0, 0, 0x28, 0xB5}, "declares no bytes"},
      {"declares past the limit", {TZstdCodec::kCompressed, 0x01, 0x00, 0x00, 0x10, 0x00}, "more than the 33554432 allowed"},
      {"declares more than it gives", declaresMore, "does not decompress to the 12491 bytes it declares (it gives 12490;"},
      {"declares less than it gives", declaresLess, "does not decompress to the 12489 bytes it declares (it gives more)"},
      {"corrupt stream", corrupt, "does not decompress"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string message = Refusal(c.Wire);
    EXPECT_NE(message.find("The zstd interceptor refused a block: "), std::string::npos) << message;
    EXPECT_NE(message.find(c.Message), std::string::npos) << message;
  }
}

// A payload that remembers the most it was asked to hold.
class TMeasuredPayload final : public IPayloadBuffer {
 public:
  explicit TMeasuredPayload(TBytes bytes) : FBytes(std::move(bytes)), FLargest(FBytes.size()) {}
  std::uint8_t* Data() override { return FBytes.data(); }
  std::size_t Size() override { return FBytes.size(); }
  void Resize(std::size_t size) override {
    FLargest = std::max(FLargest, size);
    FBytes.resize(size);
  }
  const TBytes& Bytes() const noexcept { return FBytes; }
  std::size_t Largest() const noexcept { return FLargest; }

 private:
  TBytes FBytes;
  std::size_t FLargest;
};

TEST_F(ZstdCodecTest, MemoryFollowsTheBytesThatComeNotTheSizeDeclared) {
  // Without the ratio's limit: 12 KiB of rows that claim to stand for
  // 200 MB are refused without room for 200 MB ever being made.
  TZstdSettings unbounded;
  unbounded.MaxPayloadSize = 256u * 1024 * 1024;
  unbounded.MaxRatio = 1u << 20;
  TBytes wire = Send(Rows(300));
  const std::uint32_t claimed = 200'000'000;
  for (int i = 0; i < 4; ++i) wire[1 + i] = static_cast<std::uint8_t>(claimed >> (8 * i));
  TZstdCodec receiver{unbounded};
  TMeasuredPayload lying(wire);
  EXPECT_THROW(receiver.Expand(lying), EError);
  EXPECT_LE(lying.Largest(), TZstdCodec::kFirstRoom);

  // A payload that expands far past the first room still comes back whole.
  const TBytes zeros(3 * 1024 * 1024 + 5, 0);
  TZstdCodec sender{unbounded};
  TMeasuredPayload honest(zeros);
  sender.Compress(honest);
  ASSERT_LT(honest.Size(), 4096u);
  TZstdCodec{unbounded}.Expand(honest);
  EXPECT_EQ(honest.Bytes(), zeros);
}

TEST_F(ZstdCodecTest, ABlockMayNotExpandMoreThanTheRatioAllows) {
  TBytes zeros(3 * 1024 * 1024, 0);
  // The sender keeps to the ratio: 3 MiB of zeros compress far better, so
  // they go stored and still arrive.
  const TBytes sent = Send(zeros);
  EXPECT_EQ(sent[0], TZstdCodec::kStoredRestart);
  EXPECT_EQ(Receive(sent), zeros);
  // Rows above the floor compress within the ratio and go compressed.
  const TBytes rows = VariedRows(25000);
  ASSERT_GT(rows.size(), TZstdCodec::kRatioFloor);
  const TBytes compressed = Send(rows);
  EXPECT_EQ(compressed[0], TZstdCodec::kCompressed);
  EXPECT_EQ(Receive(compressed), rows);

  // A bomb from a sender that does not keep to it is refused before any room is made.
  TZstdSettings loose;
  loose.MaxRatio = 1u << 20;
  TZstdCodec bomber(loose);
  TMeasuredPayload bomb(zeros);
  bomber.Compress(bomb);
  ASSERT_EQ(bomb.Bytes()[0], TZstdCodec::kCompressed);
  TZstdCodec receiver{TZstdSettings{}};
  TMeasuredPayload received(bomb.Bytes());
  try {
    receiver.Expand(received);
    ADD_FAILURE() << "the bomb was accepted";
  } catch (const EError& error) {
    EXPECT_NE(std::string(error.what()).find("declares 3145728, more than 64 times as many (MaxRatio)"),
              std::string::npos)
        << error.what();
  }
  EXPECT_EQ(received.Largest(), received.Size());

  // Up to the floor, any ratio passes.
  zeros.resize(TZstdCodec::kRatioFloor);
  TVectorPayload small(zeros);
  TZstdCodec{loose}.Compress(small);
  EXPECT_EQ(small.Bytes()[0], TZstdCodec::kCompressed);
  TZstdCodec{TZstdSettings{}}.Expand(small);
  EXPECT_EQ(small.Bytes(), zeros);
}

TEST_F(ZstdCodecTest, DecompressedBlocksShareTheProcessBudget) {
  TDecompressionBudget budget(2 * 1024 * 1024);
  TZstdSettings settings;
  settings.InFlightWait = std::chrono::milliseconds(0);
  TZstdCodec first(settings, budget);
  TZstdCodec second(settings, budget);
  const TBytes rows = VariedRows(25000);  // about 1.5 MB: two do not fit
  TZstdCodec sender1{TZstdSettings{}};
  TZstdCodec sender2{TZstdSettings{}};
  TVectorPayload a(rows);
  sender1.Compress(a);
  TVectorPayload b(rows);
  sender2.Compress(b);
  const TBytes bWire = b.Bytes();

  first.Expand(a);
  EXPECT_EQ(budget.InUse(), rows.size());
  // The first block is still being served: the second finds no room.
  try {
    second.Expand(b);
    ADD_FAILURE() << "the budget was overrun";
  } catch (const EError& error) {
    EXPECT_NE(std::string(error.what()).find("has no room for"), std::string::npos) << error.what();
  }
  // The first connection answers: its block is served and its bytes return.
  TVectorPayload reply(Rows(3));
  first.Compress(reply);
  EXPECT_EQ(budget.InUse(), 0u);
  TZstdCodec third(settings, budget);
  TVectorPayload again(bWire);
  third.Expand(again);
  EXPECT_EQ(again.Bytes(), rows);

  // A block larger than the whole budget is refused at once; a waiting one
  // gets its room as soon as another block is served.
  TDecompressionBudget tiny(100);
  EXPECT_THROW(tiny.Take(101, std::chrono::milliseconds(0)), EError);
  TDecompressionBudget::THold held = tiny.Take(60, std::chrono::milliseconds(0));
  std::thread server([&held] { held.Reset(); });
  const TDecompressionBudget::THold waited = tiny.Take(60, std::chrono::minutes(1));
  server.join();
  EXPECT_EQ(tiny.InUse(), 60u);
}

TEST_F(ZstdCodecTest, PayloadsAboveTheLimitTravelStored) {
  TZstdSettings small;
  small.MaxPayloadSize = 1000;
  TZstdCodec sender(small);
  TZstdCodec receiver(small);
  for (const TBytes& payload : {Rows(10), Rows(200)}) {
    TVectorPayload buffer(payload);
    sender.Compress(buffer);
    EXPECT_EQ(buffer.Bytes()[0], payload.size() > 1000 ? TZstdCodec::kStored : TZstdCodec::kCompressed);
    receiver.Expand(buffer);
    EXPECT_EQ(buffer.Bytes(), payload);
  }
}

}  // namespace
}  // namespace ss::intercept
