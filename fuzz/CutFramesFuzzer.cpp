// Frame cutting: the same bytes, split into reads however the network
// splits them, give the same frames and the same end as one read of
// everything. The first four bytes seed the split and the assembler's sizes
// (small, so that short inputs reach the large-frame paths too); the rest is
// the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/Errors.h"
#include "protocol/FrameAssembler.h"

namespace {

using ss::protocol::TFrameAssembler;

struct TOutcome {
  std::vector<std::vector<std::uint8_t>> Frames;  // each whole frame, header included
  std::string End;                                // the error that ended the stream, or "open"
  bool operator==(const TOutcome&) const = default;
};

// The next piece size: 1 to 64 bytes mostly, now and then a large one.
std::size_t NextPiece(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  const std::uint32_t r = state >> 8;
  return (r & 7) == 0 ? 1 + (r >> 3) % 70000 : 1 + (r >> 3) % 64;
}

TOutcome Cut(const std::uint8_t* data, std::size_t size, std::uint32_t seed, bool whole) {
  TOutcome outcome;
  TFrameAssembler assembler(nullptr, 16 + static_cast<ss::com::LONG>(seed % 64),
                            16 + static_cast<ss::com::LONG>((seed >> 6) % 256));
  std::size_t at = 0;
  std::uint32_t state = seed;
  try {
    for (;;) {
      while (auto block = assembler.TakeFrame()) {
        const auto* frame = static_cast<const std::uint8_t*>(block->FrameMemory());
        outcome.Frames.emplace_back(frame, frame + block->HeaderSize() + block->PayloadSize());
      }
      if (at == size) break;
      const TFrameAssembler::TRoom room = assembler.Room();
      if (room.Size <= 0) std::abort();
      std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(room.Size), size - at);
      if (!whole) count = std::min(count, NextPiece(state));
      std::memcpy(room.Data, data + at, count);
      assembler.Commit(static_cast<int>(count));
      at += count;
      // What FrameReady promises, TakeFrame keeps: a frame or an error now.
      if (assembler.FrameReady()) {
        auto block = assembler.TakeFrame();
        if (!block) std::abort();
        const auto* frame = static_cast<const std::uint8_t*>(block->FrameMemory());
        outcome.Frames.emplace_back(frame, frame + block->HeaderSize() + block->PayloadSize());
      }
    }
    outcome.End = assembler.FrameBegun() ? "part of a frame" : "open";
  } catch (const ss::EError& e) {
    outcome.End = e.what();
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::uint32_t seed;
  std::memcpy(&seed, data, 4);
  data += 4;
  size -= 4;
  const TOutcome whole = Cut(data, size, seed, true);
  const TOutcome pieces = Cut(data, size, seed, false);
  if (!(whole == pieces)) std::abort();
  // Every frame is the bytes of the stream, one after another.
  std::size_t at = 0;
  for (const auto& frame : whole.Frames) {
    if (frame.size() > size - at || std::memcmp(frame.data(), data + at, frame.size()) != 0) std::abort();
    at += frame.size();
  }
  return 0;
}
