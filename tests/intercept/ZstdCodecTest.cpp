// The zstd codec: payloads go out stored or compressed and come back
// unchanged, one stream per direction across blocks; what comes in is
// untrusted and every malformed form is refused with a message.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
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
      {"declares past the limit", {TZstdCodec::kCompressed, 0x01, 0x00, 0x00, 0x10, 0x00}, "more than the 268435456 allowed"},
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
  // 12 KiB of rows that claim to stand for 200 MB: refused without room
  // for 200 MB ever being made.
  TBytes wire = Send(Rows(300));
  const std::uint32_t claimed = 200'000'000;
  for (int i = 0; i < 4; ++i) wire[1 + i] = static_cast<std::uint8_t>(claimed >> (8 * i));
  TZstdCodec receiver{TZstdSettings{}};
  TMeasuredPayload lying(wire);
  EXPECT_THROW(receiver.Expand(lying), EError);
  EXPECT_LE(lying.Largest(), TZstdCodec::kFirstRoom);

  // A payload that expands far past the first room still comes back whole.
  const TBytes zeros(3 * 1024 * 1024 + 5, 0);
  TZstdCodec sender{TZstdSettings{}};
  TMeasuredPayload honest(zeros);
  sender.Compress(honest);
  ASSERT_LT(honest.Size(), 4096u);
  TZstdCodec{TZstdSettings{}}.Expand(honest);
  EXPECT_EQ(honest.Bytes(), zeros);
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
