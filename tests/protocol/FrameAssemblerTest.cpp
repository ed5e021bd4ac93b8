// Frame cutting without a socket: any split of the same bytes into reads
// gives the same frames, headers are refused as soon as their bytes are
// there, and a frame's buffer grows only as its bytes arrive.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/Errors.h"
#include "protocol/FrameAssembler.h"
#include "protocol/WireFormat.h"
#include "support/Bytes.h"
#include "support/Frames.h"

namespace ss::protocol::test {
namespace {

using namespace ss::testing;

// Feeds a stream to an assembler in reads of at most `piece` bytes and
// collects the frames; `end` gets the error that stopped it, if any. With
// releaseIdle, the input buffer is offered back after every read, as an
// idle connection does.
struct TFeed {
  std::vector<TBytes> Frames;
  std::string End;
};

TFeed Feed(TFrameAssembler& assembler, const TBytes& stream, std::size_t piece, bool releaseIdle = false) {
  TFeed feed;
  std::size_t at = 0;
  try {
    for (;;) {
      while (auto block = assembler.TakeFrame()) feed.Frames.push_back(FrameOf(*block));
      if (releaseIdle) assembler.ReleaseIdleBuffer();
      if (at == stream.size()) break;
      const auto room = assembler.Room();
      const std::size_t count = std::min({piece, static_cast<std::size_t>(room.Size), stream.size() - at});
      std::memcpy(room.Data, stream.data() + at, count);
      assembler.Commit(static_cast<int>(count));
      at += count;
    }
  } catch (const EError& e) {
    feed.End = e.what();
  }
  return feed;
}

TBytes Payload(std::size_t size) {
  TBytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 13 + 5);
  return bytes;
}

TBytes RawFrame(com::LONG actionWord, const TBytes& payload) {
  TBytes frame(8);
  WriteLong(frame.data(), actionWord);
  WriteLong(frame.data() + 4, static_cast<com::LONG>(payload.size()));
  return frame + payload;
}

TEST(FrameAssemblerTest, EverySplitGivesTheSameFrames) {
  // Small sizes, so that the middle frame takes the large-frame path.
  const std::vector<TBytes> frames = {RawFrame(0xDA02, Payload(12)), RawFrame(0xDB04, Payload(300)),
                                      RawFrame(0xDA12, {}), RawFrame(0xDA03, Payload(40))};
  TBytes stream;
  for (const auto& f : frames) stream = stream + f;
  for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
    SCOPED_TRACE(piece);
    TFrameAssembler assembler(nullptr, 32, 64);
    const TFeed feed = Feed(assembler, stream, piece);
    EXPECT_EQ(feed.End, "");
    EXPECT_EQ(feed.Frames, frames);
    EXPECT_FALSE(assembler.FrameBegun());
  }
}

// Giving the input buffer back between reads loses nothing: only a buffer
// that holds no bytes of a frame goes.
TEST(FrameAssemblerTest, GivingTheIdleBufferBackKeepsEveryFrame) {
  const std::vector<TBytes> frames = {RawFrame(0xDA02, Payload(12)), RawFrame(0xDB04, Payload(300)),
                                      RawFrame(0xDA12, {}), RawFrame(0xDA03, Payload(40))};
  TBytes stream;
  for (const auto& f : frames) stream = stream + f;
  for (std::size_t piece = 1; piece <= stream.size(); ++piece) {
    SCOPED_TRACE(piece);
    TFrameAssembler assembler(nullptr, 32, 64);
    const TFeed feed = Feed(assembler, stream, piece, true);
    EXPECT_EQ(feed.End, "");
    EXPECT_EQ(feed.Frames, frames);
  }
}

TEST(FrameAssemblerTest, HeadersAreRefusedAsSoonAsTheirBytesAreThere) {
  struct TCase {
    const char* Name;
    TBytes Stream;
    std::string End;
  };
  const TCase cases[] = {
      {"marker, from the action word alone", RawFrame(0xDA02, {}) + Hex("02 00 00 00"), "Invalid data packet"},
      {"negative length", Hex("02 DA 00 00 FF FF FF FF"), "Invalid data packet"},
      {"length no frame holds", Hex("02 DA 00 00 FF FF FF 7F"), "Out of memory while expanding memory stream"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, c.Stream.size()}) {
      TFrameAssembler assembler;
      const TFeed feed = Feed(assembler, c.Stream, piece);
      EXPECT_EQ(feed.End, c.End);
    }
  }
}

TEST(FrameAssemblerTest, FrameReadyTellsWhenTakeFrameNeedsNoMoreBytes) {
  TFrameAssembler assembler;
  const TBytes frame = RawFrame(0xDA02, Payload(10));
  for (std::size_t i = 0; i < frame.size(); ++i) {
    EXPECT_FALSE(assembler.FrameReady()) << i;
    auto room = assembler.Room();
    room.Data[0] = frame[i];
    assembler.Commit(1);
    if (i + 1 < frame.size()) {
      EXPECT_FALSE(assembler.TakeFrame()) << i;
    }
  }
  EXPECT_TRUE(assembler.FrameReady());
  EXPECT_TRUE(assembler.TakeFrame());
  EXPECT_FALSE(assembler.FrameReady());
}

std::size_t GLargest = 0;
void* Watching(void* memory, std::size_t size) {
  GLargest = std::max(GLargest, size);
  return std::realloc(memory, size);
}

TEST(FrameAssemblerTest, TheBufferFollowsTheBytesNotTheDeclaredLength) {
  GLargest = 0;
  TFrameAssembler assembler(Watching);
  // A billion bytes declared, a hundred thousand sent.
  const TBytes stream = Hex("02 DA 00 00 00 CA 9A 3B") + Payload(100'000);
  const TFeed feed = Feed(assembler, stream, 70'000);
  EXPECT_TRUE(feed.Frames.empty());
  EXPECT_TRUE(assembler.FrameBegun());
  EXPECT_GE(GLargest, std::size_t{100'000});
  EXPECT_LE(GLargest, std::size_t{300'000}) << "two 64 KiB steps, with the stream's growth margin";
}

}  // namespace
}  // namespace ss::protocol::test
