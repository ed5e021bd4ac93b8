// TZstdCodec: the zstd interceptor's work on one connection, one direction
// each way: Compress for the blocks going out, Expand for those coming in.
//
// A payload on the wire begins with one marker byte:
//   0xC0 P             stored: P exactly as it was
//   0xC1 P             stored, and both sides start their compression
//                      stream afresh (sent after a compression attempt that
//                      saved nothing, whose input the receiver never sees)
//   0xC2 n:u32 Z       compressed: Z, fed to the receiver's stream, gives
//                      exactly n bytes (n little-endian)
// Payloads shorter than Threshold travel stored; so does one that
// compression does not make smaller, so either side may mix freely. With
// Streaming each direction is one zstd stream across the connection's blocks
// (each block flushed whole), so a block may refer to the ones before it;
// without, each compressed block is a zstd frame of its own. The receiver
// reads both forms alike.
//
// Untrusted input: before it reserves anything, Expand checks the declared
// size n against MaxPayloadSize (at most what a frame can carry) and, for n
// above kRatioFloor, against MaxRatio times the compressed bytes (a small
// block that would expand without measure is refused however its data
// looks), and takes n from the process's budget of decompressed bytes (see
// TDecompressionBudget), held until the connection's next block either way.
// It grows the payload as decompressed bytes come rather than to n at once,
// limits the window a peer's stream may ask for to 2^kMaxWindowLog bytes,
// and refuses a block that gives more or fewer bytes than it declared or
// does not decompress. Every refusal raises EError; the stream is then
// unusable and the connection must end. Compress keeps to the same ratio: a
// payload that would compress better goes stored, so two ends with the same
// settings never refuse each other's blocks.
//
// One codec belongs to one connection and is used by its thread only; the
// budget must outlive it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "intercept/common/PayloadBuffer.h"
#include "intercept/zstd/DecompressionBudget.h"

typedef struct ZSTD_CCtx_s ZSTD_CCtx;
typedef struct ZSTD_DCtx_s ZSTD_DCtx;

namespace ss::intercept {

struct TZstdSettings {
  // zstd's compression level (negative: faster, less compressed). Level 1
  // with a stream saves more than level 3 without, at less cost.
  int Level = 1;
  // Payloads shorter than this, in bytes, travel stored.
  std::size_t Threshold = 128;
  // The largest payload, in bytes, compressed and accepted expanded.
  std::size_t MaxPayloadSize = 32u * 1024 * 1024;
  // The most payload bytes a block above kRatioFloor may declare for each
  // compressed byte it carries.
  std::size_t MaxRatio = 64;
  // The decompressed bytes the process holds at one time for incoming
  // blocks (the budget's limit), and how long a block waits for room.
  std::size_t MaxInFlight = TDecompressionBudget::kDefaultLimit;
  std::chrono::milliseconds InFlightWait = TDecompressionBudget::kDefaultWait;
  // One stream per direction across blocks (true) or a frame per block.
  bool Streaming = true;
};

class TZstdCodec {
 public:
  static constexpr std::uint8_t kStored = 0xC0;
  static constexpr std::uint8_t kStoredRestart = 0xC1;
  static constexpr std::uint8_t kCompressed = 0xC2;
  // Marker and the declared size.
  static constexpr std::size_t kCompressedHeader = 5;
  // The window the sender's stream uses (2 MiB) and the largest a receiver
  // accepts (8 MiB), as powers of two.
  static constexpr int kWindowLog = 21;
  static constexpr int kMaxWindowLog = 23;
  // What an incoming compressed block first makes room for (at least four
  // times its compressed bytes); the room doubles as output fills it, up to
  // the size the block declares.
  static constexpr std::size_t kFirstRoom = 64 * 1024;
  // Blocks declaring at most this many bytes are not held to MaxRatio.
  static constexpr std::size_t kRatioFloor = 1024 * 1024;

  // Incoming blocks take their room from budget (which must outlive the
  // codec); its limit is left as it is.
  explicit TZstdCodec(TZstdSettings settings, TDecompressionBudget& budget = TDecompressionBudget::Process());
  ~TZstdCodec();
  TZstdCodec(const TZstdCodec&) = delete;
  TZstdCodec& operator=(const TZstdCodec&) = delete;

  // Replaces the payload with its wire form.
  void Compress(IPayloadBuffer& payload);
  // Replaces the wire form with the payload it stands for. Raises EError for
  // a payload that is not a wire form of this codec or breaks its limits.
  void Expand(IPayloadBuffer& payload);

  const TZstdSettings& Settings() const noexcept { return FSettings; }

 private:
  static void Store(IPayloadBuffer& payload, std::uint8_t marker);
  // True when a block of declared bytes may carry only compressed bytes.
  bool WithinRatio(std::size_t declared, std::size_t compressed) const noexcept;
  void ExpandCompressed(IPayloadBuffer& payload);
  ZSTD_CCtx& Compressor();
  ZSTD_DCtx& Expander();

  TZstdSettings FSettings;
  TDecompressionBudget& FBudget;
  TDecompressionBudget::THold FHeld;  // the last incoming block's, until the next block
  ZSTD_CCtx* FCompressor = nullptr;  // made at the first block worth compressing
  ZSTD_DCtx* FExpander = nullptr;    // made at the first compressed block received
  std::vector<std::uint8_t> FScratch;
};

}  // namespace ss::intercept
