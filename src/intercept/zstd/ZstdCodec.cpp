/*
 * Compresses outgoing payloads and expands incoming ones, putting a one-byte marker in front of
 * each: stored, stored with a stream restart, or compressed with a 4-byte little-endian declared
 * size. Both zstd contexts are made lazily and kept across blocks, so in streaming mode each block
 * continues the previous stream. An incoming compressed block is checked against MaxPayloadSize
 * and MaxRatio, then holds its declared size from the shared budget until the next block in either
 * direction resets FHeld. A scratch buffer holds the compressed bytes and is dropped after blocks
 * larger than kKeptScratch.
 */
#include "intercept/zstd/ZstdCodec.h"

#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/Errors.h"

namespace ss::intercept {
namespace {

constexpr const char* kRefused = "The zstd interceptor refused a block: ";

[[noreturn]] void Refuse(const std::string& why) { throw EError(kRefused + why); }

// Turns a zstd result code into an EError naming the step and zstd's error name; results that are
// not errors pass.
void Check(std::size_t result, const char* what) {
  if (ZSTD_isError(result)) throw EError(std::string("zstd ") + what + ": " + ZSTD_getErrorName(result));
}

// Little-endian, the order WriteU32 uses for the declared size in the compressed header.
std::uint32_t ReadU32(const std::uint8_t* p) noexcept {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void WriteU32(std::uint8_t* p, std::uint32_t v) noexcept {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

// Scratch capacity a codec keeps between blocks; after a larger block the
// buffer goes, so a connection does not hold its largest block's size for
// the rest of its life.
constexpr std::size_t kKeptScratch = 256 * 1024;

// Releases the scratch buffer when the scope ends, also when an exception leaves it, once its
// capacity passed kKeptScratch. Swapping with an empty vector frees the memory, which clear would
// not.
class TScratchTrim {
 public:
  explicit TScratchTrim(std::vector<std::uint8_t>& scratch) noexcept : FScratch(scratch) {}
  ~TScratchTrim() {
    if (FScratch.capacity() > kKeptScratch) std::vector<std::uint8_t>().swap(FScratch);
  }
  TScratchTrim(const TScratchTrim&) = delete;
  TScratchTrim& operator=(const TScratchTrim&) = delete;

 private:
  std::vector<std::uint8_t>& FScratch;
};

}  // namespace

TZstdCodec::TZstdCodec(TZstdSettings settings, TDecompressionBudget& budget) : FSettings(settings), FBudget(budget) {
  // A stored block of MaxPayloadSize bytes plus its marker byte then stays within kMaxPayloadSize.
  if (FSettings.MaxPayloadSize > kMaxPayloadSize - 1) FSettings.MaxPayloadSize = kMaxPayloadSize - 1;
  // A zero ratio would divide by zero in WithinRatio.
  if (FSettings.MaxRatio == 0) FSettings.MaxRatio = 1;
}

bool TZstdCodec::WithinRatio(std::size_t declared, std::size_t compressed) const noexcept {
  // Ceiling division: with MaxRatio 10, a block declaring 1000 bytes needs at least 100 compressed
  // bytes, and one declaring 1001 needs 101. Declared sizes up to kRatioFloor pass at any ratio.
  return declared <= kRatioFloor || compressed >= (declared + FSettings.MaxRatio - 1) / FSettings.MaxRatio;
}

TZstdCodec::~TZstdCodec() {
  // Both free functions accept null, so a codec that never used one direction frees nothing there.
  ZSTD_freeCCtx(FCompressor);
  ZSTD_freeDCtx(FExpander);
}

ZSTD_CCtx& TZstdCodec::Compressor() {
  if (FCompressor == nullptr) {
    FCompressor = ZSTD_createCCtx();
    if (FCompressor == nullptr) throw EError("zstd: out of memory for a compression stream");
    Check(ZSTD_CCtx_setParameter(FCompressor, ZSTD_c_compressionLevel, FSettings.Level), "level");
    // A peer's Expander refuses frames whose window exceeds its kMaxWindowLog.
    Check(ZSTD_CCtx_setParameter(FCompressor, ZSTD_c_windowLog, kWindowLog), "window");
  }
  return *FCompressor;
}

ZSTD_DCtx& TZstdCodec::Expander() {
  if (FExpander == nullptr) {
    FExpander = ZSTD_createDCtx();
    if (FExpander == nullptr) throw EError("zstd: out of memory for a decompression stream");
    // Bounds the window memory that a peer's frame may demand.
    Check(ZSTD_DCtx_setParameter(FExpander, ZSTD_d_windowLogMax, kMaxWindowLog), "window");
  }
  return *FExpander;
}

// Resizes first so the extra byte exists, then shifts the payload one byte right: ABC with kStored
// becomes kStored A B C.
void TZstdCodec::Store(IPayloadBuffer& payload, std::uint8_t marker) {
  const std::size_t size = payload.Size();
  payload.Resize(size + 1);
  std::uint8_t* data = payload.Data();
  std::memmove(data + 1, data, size);
  data[0] = marker;
}

void TZstdCodec::Compress(IPayloadBuffer& payload) {
  // A reply going out: the block that asked for it has been served.
  FHeld.Reset();
  const std::size_t size = payload.Size();
  // Too small to gain anything, or larger than a receiver accepts as a declared size: sent as is,
  // after the marker.
  if (size < FSettings.Threshold || size > FSettings.MaxPayloadSize) return Store(payload, kStored);

  ZSTD_CCtx& compressor = Compressor();
  // Made before the resize, so the trim also runs when compression throws.
  const TScratchTrim trim(FScratch);
  // compressBound is the worst case for the input. The loop treats a full output buffer that still
  // has bytes to flush as an error.
  FScratch.resize(kCompressedHeader + ZSTD_compressBound(size));
  FScratch[0] = kCompressed;
  WriteU32(FScratch.data() + 1, static_cast<std::uint32_t>(size));
  ZSTD_outBuffer out{FScratch.data() + kCompressedHeader, FScratch.size() - kCompressedHeader, 0};
  ZSTD_inBuffer in{payload.Data(), size, 0};
  // Flushing lets each block decode on its own while later blocks reuse the stream's history.
  // Without streaming, each block ends its own frame.
  const ZSTD_EndDirective mode = FSettings.Streaming ? ZSTD_e_flush : ZSTD_e_end;
  for (;;) {
    const std::size_t left = ZSTD_compressStream2(&compressor, &out, &in, mode);
    Check(left, "compression");
    // Zero means every byte has been flushed, or the frame has ended.
    if (left == 0) break;
    if (out.pos == out.size) throw EError("zstd: the compressed block outgrew its bound");
  }
  const std::size_t wire = kCompressedHeader + out.pos;
  if (wire > size || !WithinRatio(size, out.pos)) {
    // Nothing saved, or more than a receiver accepts from so few bytes. The
    // stream has taken the bytes the receiver will not see: both sides start
    // afresh.
    if (FSettings.Streaming) {
      // kStoredRestart makes the receiver's Expand reset its decompressor as well, so both streams
      // start from the same empty history.
      Check(ZSTD_CCtx_reset(&compressor, ZSTD_reset_session_only), "reset");
      return Store(payload, kStoredRestart);
    }
    // Each block is its own frame here, so there is no stream state to reset.
    return Store(payload, kStored);
  }
  payload.Resize(wire);
  std::memcpy(payload.Data(), FScratch.data(), wire);
}

void TZstdCodec::Expand(IPayloadBuffer& payload) {
  // A new incoming block means the previous one has been served, so its budget hold ends.
  FHeld.Reset();
  const std::size_t size = payload.Size();
  if (size == 0) Refuse("an empty payload carries no marker (is the peer without the zstd interceptor?)");
  std::uint8_t* data = payload.Data();
  switch (data[0]) {
    case kStoredRestart:
      // A decompressor not made yet has no session to reset.
      if (FExpander != nullptr) Check(ZSTD_DCtx_reset(FExpander, ZSTD_reset_session_only), "reset");
      [[fallthrough]];
    case kStored:
      // Drops the marker; size is at least 1 here.
      std::memmove(data, data + 1, size - 1);
      payload.Resize(size - 1);
      return;
    case kCompressed:
      return ExpandCompressed(payload);
    default: {
      // The text "0x", two hex digits and the terminator fit in 8 bytes.
      char text[8];
      std::snprintf(text, sizeof text, "0x%02X", data[0]);
      Refuse(std::string("unknown marker ") + text + " (is the peer without the zstd interceptor, or with another?)");
    }
  }
}

void TZstdCodec::ExpandCompressed(IPayloadBuffer& payload) {
  const std::size_t size = payload.Size();
  // Needs at least the marker and the declared size.
  if (size < kCompressedHeader) Refuse("a compressed block shorter than its header");
  const std::uint32_t declared = ReadU32(payload.Data() + 1);
  if (declared == 0) Refuse("a compressed block that declares no bytes");
  if (declared > FSettings.MaxPayloadSize) {
    Refuse("a compressed block declares " + std::to_string(declared) + " bytes, more than the " +
           std::to_string(FSettings.MaxPayloadSize) + " allowed (MaxPayloadSize)");
  }
  // Checked before the budget is taken, so a tiny block that claims a large size cannot make other
  // connections wait.
  if (!WithinRatio(declared, size - kCompressedHeader)) {
    Refuse("a compressed block of " + std::to_string(size - kCompressedHeader) + " bytes declares " +
           std::to_string(declared) + ", more than " + std::to_string(FSettings.MaxRatio) +
           " times as many (MaxRatio)");
  }
  try {
    // Budget failures become refusals with the codec's prefix. FHeld keeps the hold until the next
    // block.
    FHeld = FBudget.Take(declared, FSettings.InFlightWait);
  } catch (const EError& error) {
    Refuse(error.what());
  }
  ZSTD_DCtx& expander = Expander();
  const TScratchTrim trim(FScratch);
  // The compressed bytes are copied out because the payload buffer receives the output.
  FScratch.assign(payload.Data() + kCompressedHeader, payload.Data() + size);
  // The declared size is only a bound: the payload grows as decompressed
  // bytes actually come, so a short block that declares much reserves little.
  std::size_t room = std::min<std::size_t>(declared, std::max(kFirstRoom, FScratch.size() * 4));
  // For example, 100 compressed bytes declaring 1,000,000 start with room max(kFirstRoom, 400),
  // and the room doubles as the output fills, never past the declared size.
  payload.Resize(room);
  std::size_t produced = 0;
  ZSTD_inBuffer in{FScratch.data(), FScratch.size(), 0};
  for (;;) {
    const std::size_t inBefore = in.pos;
    ZSTD_outBuffer out{payload.Data(), room, produced};
    const std::size_t result = ZSTD_decompressStream(&expander, &out, &in);
    if (ZSTD_isError(result)) Refuse(std::string("it does not decompress: ") + ZSTD_getErrorName(result));
    // A call can consume no input and produce no output once the frame or the input is done; such
    // a pass ends the loop.
    const bool progressed = in.pos != inBefore || out.pos != produced;
    produced = out.pos;
    // A full buffer below the declared size grows and the call is retried. At the declared size it
    // falls through, and any input left is caught below.
    if (produced == room && room < declared) {
      room = std::min<std::size_t>(declared, room * 2);
      payload.Resize(room);
      continue;
    }
    if (!progressed) break;
  }
  const std::string expected = "it does not decompress to the " + std::to_string(declared) + " bytes it declares";
  // Input left over with the output at its declared size means the block holds more than it
  // declared.
  if (in.pos != in.size) Refuse(expected + " (it gives more)");
  if (produced != declared) Refuse(expected + " (it gives " + std::to_string(produced) + "; cut short or corrupt)");
  // Nothing may be left over in the stream for this block.
  std::uint8_t extra = 0;
  ZSTD_outBuffer probe{&extra, 1, 0};
  ZSTD_inBuffer none{nullptr, 0, 0};
  // A call with no input and one byte of room shows whether the decoder still holds output beyond
  // the declared bytes.
  const std::size_t result = ZSTD_decompressStream(&expander, &probe, &none);
  if (ZSTD_isError(result)) Refuse(std::string("it does not decompress: ") + ZSTD_getErrorName(result));
  if (probe.pos != 0) Refuse(expected + " (it gives more)");
}

}  // namespace ss::intercept
