// TSecureChannel: authenticated encryption of one connection's payloads with
// a pre-shared key (ChaCha20-Poly1305, keys derived with keyed BLAKE2b).
//
// The client speaks first, and neither side may add a round trip, so the
// key agreement rides on the first block each way. Sealed payloads on the
// wire (first byte: the kind):
//   client's first   0xE1 Rc[32] T[8] C   Rc random, T the client's wall clock
//                                         (ms since 1970, little-endian)
//   server's first   0xE2 Rs[32] C        Rs random
//   client's early   0xE3 C               sent before the server's first arrived
//   any other        0xE4 C
// C is the payload encrypted, followed by its 16-byte tag. The additional data
// authenticated with it is the frame's action word and the payload's bytes
// before C. The nonce is the block's number in its direction (0, 1, 2, ...;
// never sent), so a block altered, replayed, reordered or dropped fails.
//
// Keys (K the pre-shared key, H keyed BLAKE2b-256):
//   early   H_K("early" | Rc | T)           client's first and early blocks
//   c2s     H_K("c2s" | Rc | T | Rs)        the client's later blocks
//   s2c     H_K("s2c" | Rc | T | Rs)        every block of the server
// Blocks the client sends once it has the server's first depend on the
// server's fresh Rs, so none of them can be replayed into another connection.
// The client's first block cannot depend on anything of the server's: the
// server refuses it when T is more than the clock window away from its own
// clock, when T lies before the server's start (notBeforeMs: openings made
// for an earlier run of the server, whose guard is gone), and when the guard
// (TReplayGuard) has seen its Rc within the window. A whole recorded
// connection replayed from its start is thus refused at its first block;
// once the window has passed, by its time.
//
// The blocks under the early key are the ones an attacker could replay
// within the window into another server that shares the key, so the server
// accepts only what cannot change anything lasting there: requests to create
// an object, for either server list and to release an object.
//
// The role is fixed when the channel is made: a client seals first, a
// server opens first. After any failure every later call fails too, so a
// channel that refused a block never seals or opens again. Failures raise
// EError with a message for the operator (never key material).
//
// One channel belongs to one connection and its thread; the guard is shared.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>

#include "intercept/common/PayloadBuffer.h"
#include "intercept/secure/ReplayGuard.h"
#include "intercept/secure/SecretKey.h"

namespace ss::intercept {

class TSecureChannel {
 public:
  static constexpr std::uint8_t kClientHello = 0xE1;
  static constexpr std::uint8_t kServerHello = 0xE2;
  static constexpr std::uint8_t kEarly = 0xE3;
  static constexpr std::uint8_t kData = 0xE4;
  static constexpr std::size_t kRandomSize = 32;
  static constexpr std::size_t kTagSize = 16;
  static constexpr std::size_t kClientHelloPrefix = 1 + kRandomSize + 8;
  static constexpr std::size_t kServerHelloPrefix = 1 + kRandomSize;
  static constexpr std::int64_t kDefaultClockWindowMs = 300'000;

  // Milliseconds since 1970 (the wall clock; injectable for tests).
  using TWallClock = std::function<std::int64_t()>;
  static std::int64_t SystemClockMs();

  enum class TRole { Client, Server };
  // No start to compare openings against.
  static constexpr std::int64_t kNoStart = INT64_MIN;

  // notBeforeMs (server only): the wall clock at the server's start.
  TSecureChannel(TRole role, const TSecretKey& key, TReplayGuard& guard, TWallClock clock = SystemClockMs,
                 std::int64_t clockWindowMs = kDefaultClockWindowMs, std::int64_t notBeforeMs = kNoStart);

  // True for the requests a server accepts under the early key.
  static bool AllowedEarly(std::int32_t actionWord) noexcept;
  ~TSecureChannel();
  TSecureChannel(const TSecureChannel&) = delete;
  TSecureChannel& operator=(const TSecureChannel&) = delete;

  // Replaces the payload of a block with action word actionWord by its sealed form.
  void Seal(std::int32_t actionWord, IPayloadBuffer& payload);
  // Replaces a sealed payload by the payload it holds; raises EError when it
  // does not authenticate or comes out of turn.
  void Open(std::int32_t actionWord, IPayloadBuffer& payload);

  TRole Role() const noexcept { return FRole; }
  bool Failed() const noexcept { return FFailed; }

 private:
  using TKey = std::array<std::uint8_t, 32>;
  struct TSealing;

  void Derive(TKey& out, const char* label, bool withServerRandom) const;
  void SealWith(std::int32_t actionWord, IPayloadBuffer& payload, const std::uint8_t* prefix, std::size_t prefixSize,
                const TKey& key, std::uint64_t number);
  // False when the tag does not match.
  bool OpenWith(std::int32_t actionWord, IPayloadBuffer& payload, std::size_t prefixSize, const TKey& key,
                std::uint64_t number);
  void OpenClientHello(std::int32_t actionWord, IPayloadBuffer& payload);
  void OpenServerHello(std::int32_t actionWord, IPayloadBuffer& payload);
  void CheckEarlyAction(std::int32_t actionWord);
  [[noreturn]] void Fail(const std::string& message);

  TSecretKey FKey;
  TReplayGuard& FGuard;
  TWallClock FClock;
  std::int64_t FClockWindowMs;
  std::int64_t FNotBeforeMs;

  const TRole FRole;
  bool FStarted = false;        // client: its first block went out
  bool FFailed = false;
  std::array<std::uint8_t, kRandomSize> FClientRandom{};
  std::int64_t FClientTime = 0;
  std::array<std::uint8_t, kRandomSize> FServerRandom{};
  TKey FEarlyKey{};
  TKey FSendKey{};
  TKey FReceiveKey{};
  bool FOpened = false;         // the client's first (server) or the server's first (client) came
  bool FServerHelloSent = false;  // server: its first block went out
  bool FDataSeen = false;       // server: a block of kind kData came (no early ones after it)
  std::uint64_t FSent = 0;      // blocks sealed
  std::uint64_t FReceived = 0;  // blocks opened
};

}  // namespace ss::intercept
