/*
 * Seals and opens a connection's blocks with ChaCha20-Poly1305 under keys hashed from the
 * pre-shared key. The client's first Seal sends a hello with its random value and clock time under
 * an early key, which also carries its blocks until the server answers. The server's Open checks
 * that hello's time, authenticates it and admits its random to the shared replay guard. The
 * server's first Seal adds a random of its own, from which both ends derive one key per direction.
 * Nonces are running block counts, and any refusal marks the channel failed so that later calls
 * refuse too.
 */
#include "intercept/secure/SecureChannel.h"

#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/base/Errors.h"
#include "protocol/WireFormat.h"

namespace ss::intercept {
namespace {

static_assert(crypto_aead_chacha20poly1305_ietf_ABYTES == TSecureChannel::kTagSize);
static_assert(crypto_aead_chacha20poly1305_ietf_KEYBYTES == 32);
static_assert(crypto_aead_chacha20poly1305_ietf_NPUBBYTES == 12);

// Because nonces are block counts, a replayed, reordered or dropped block fails the tag check just
// like an altered one.
constexpr const char* kAltered =
    "a block failed authentication (altered, replayed, reordered or dropped on the way)";

void PutI64(std::uint8_t* p, std::int64_t value) noexcept {
  const auto v = static_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::int64_t GetI64(const std::uint8_t* p) noexcept {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return static_cast<std::int64_t>(v);
}

void PutU32(std::uint8_t* p, std::uint32_t v) noexcept {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The additional data: the action word and the bytes before the ciphertext.
struct TAdditional {
  std::uint8_t Bytes[4 + TSecureChannel::kClientHelloPrefix];
  std::size_t Size;
  // Binding the action word and the clear prefix into the tag means a change to either one fails
  // authentication.
  TAdditional(std::int32_t actionWord, const std::uint8_t* prefix, std::size_t prefixSize) : Size(4 + prefixSize) {
    PutU32(Bytes, static_cast<std::uint32_t>(actionWord));
    std::memcpy(Bytes + 4, prefix, prefixSize);
  }
};

// The block number goes in the first 8 bytes and zeros after. Since the counters only grow, a key
// never meets the same number twice in one channel.
void MakeNonce(std::uint8_t nonce[12], std::uint64_t number) noexcept {
  std::memset(nonce, 0, 12);
  PutI64(nonce, static_cast<std::int64_t>(number));
}

}  // namespace

std::int64_t TSecureChannel::SystemClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TSecureChannel::TSecureChannel(TRole role, const TSecretKey& key, TReplayGuard& guard, TWallClock clock,
                               std::int64_t clockWindowMs, std::int64_t notBeforeMs)
    : FKey(key), FGuard(guard), FClock(std::move(clock)), FClockWindowMs(clockWindowMs), FNotBeforeMs(notBeforeMs),
      FRole(role) {
  if (sodium_init() < 0) throw EError("The secure interceptor cannot start its cryptography library");
}

bool TSecureChannel::AllowedEarly(std::int32_t actionWord) noexcept {
  // Only calls whose action is create, release or one of the two server lists may travel before
  // the server answers.
  if ((actionWord & protocol::kMarkerMask) != protocol::CallMarker) return false;
  switch (actionWord & protocol::kActionMask) {
    case protocol::ActionCreate:
    case protocol::ActionRelease:
    case protocol::ActionServerList:
    case protocol::ActionAppServerList:
      return true;
    default:
      return false;
  }
}

TSecureChannel::~TSecureChannel() {
  sodium_memzero(FEarlyKey.data(), FEarlyKey.size());
  sodium_memzero(FSendKey.data(), FSendKey.size());
  sodium_memzero(FReceiveKey.data(), FReceiveKey.size());
}

void TSecureChannel::Fail(const std::string& message) {
  FFailed = true;
  throw EError("Secure connection refused: " + message);
}

// Keyed BLAKE2b over a fixed context, the label with its terminating zero, and the client random
// and time, plus the server random for the direction keys. The early key needs only client values,
// so the server can derive it from the hello alone. Each end derives "s2c" and "c2s" in swapped
// roles, so one end's send key is the other's receive key.
void TSecureChannel::Derive(TKey& out, const char* label, bool withServerRandom) const {
  crypto_generichash_state state;
  crypto_generichash_init(&state, FKey.Data(), TSecretKey::kSize, out.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>("socketserver secure 1 "), 22);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(label), std::strlen(label) + 1);
  crypto_generichash_update(&state, FClientRandom.data(), FClientRandom.size());
  std::uint8_t time[8];
  PutI64(time, FClientTime);
  crypto_generichash_update(&state, time, sizeof time);
  if (withServerRandom) crypto_generichash_update(&state, FServerRandom.data(), FServerRandom.size());
  crypto_generichash_final(&state, out.data(), out.size());
  sodium_memzero(&state, sizeof state);
}

void TSecureChannel::SealWith(std::int32_t actionWord, IPayloadBuffer& payload, const std::uint8_t* prefix,
                              std::size_t prefixSize, const TKey& key, std::uint64_t number) {
  const std::size_t size = payload.Size();
  // The size is checked here so that the refusal marks the channel failed. A 100-byte payload with
  // a 1-byte prefix becomes 1 + 100 + 16 bytes: clear prefix, ciphertext, tag.
  if (size > kMaxPayloadSize - prefixSize - kTagSize) Fail("the payload is too large to seal");
  payload.Resize(prefixSize + size + kTagSize);
  std::uint8_t* data = payload.Data();
  // The plaintext moves right to make room for the prefix. The prefix stays clear because the
  // receiver needs it to choose its key.
  std::memmove(data + prefixSize, data, size);
  std::memcpy(data, prefix, prefixSize);
  const TAdditional additional(actionWord, prefix, prefixSize);
  std::uint8_t nonce[12];
  MakeNonce(nonce, number);
  crypto_aead_chacha20poly1305_ietf_encrypt_detached(data + prefixSize, data + prefixSize + size, nullptr,
                                                     data + prefixSize, size, additional.Bytes, additional.Size,
                                                     nullptr, nonce, key.data());
}

bool TSecureChannel::OpenWith(std::int32_t actionWord, IPayloadBuffer& payload, std::size_t prefixSize,
                              const TKey& key, std::uint64_t number) {
  const std::size_t size = payload.Size();
  if (size < prefixSize + kTagSize) return false;
  std::uint8_t* data = payload.Data();
  const std::size_t plain = size - prefixSize - kTagSize;
  const TAdditional additional(actionWord, data, prefixSize);
  std::uint8_t nonce[12];
  MakeNonce(nonce, number);
  if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(data + prefixSize, nullptr, data + prefixSize, plain,
                                                         data + prefixSize + plain, additional.Bytes, additional.Size,
                                                         nonce, key.data()) != 0) {
    return false;
  }
  // The prefix is dropped by moving the plaintext to the front; the Resize then cuts off the tag.
  std::memmove(data, data + prefixSize, plain);
  payload.Resize(plain);
  return true;
}

void TSecureChannel::Seal(std::int32_t actionWord, IPayloadBuffer& payload) {
  if (FFailed) Fail("the connection failed before");
  // The client's first block opens the connection. A fresh random and the current time feed the
  // early key, and the hello prefix carries both to the server.
  if (FRole == TRole::Client && !FStarted) {
    FStarted = true;
    randombytes_buf(FClientRandom.data(), FClientRandom.size());
    FClientTime = FClock();
    Derive(FEarlyKey, "early", false);
    std::uint8_t prefix[kClientHelloPrefix];
    prefix[0] = kClientHello;
    std::memcpy(prefix + 1, FClientRandom.data(), kRandomSize);
    PutI64(prefix + 1 + kRandomSize, FClientTime);
    return SealWith(actionWord, payload, prefix, sizeof prefix, FEarlyKey, FSent++);
  }
  if (FRole == TRole::Client) {
    // Until the server's answer has been opened, the client has only the early key; kEarly marks
    // such blocks.
    const std::uint8_t kind = FOpened ? kData : kEarly;
    return SealWith(actionWord, payload, &kind, 1, FOpened ? FSendKey : FEarlyKey, FSent++);
  }
  // Server: it only answers, so the client's first block has come.
  if (!FOpened) Fail("the server cannot send before the client's first block");
  // The server's first answer picks its random and derives both direction keys. Its hello prefix
  // lets the client derive the same keys.
  if (!FServerHelloSent) {
    randombytes_buf(FServerRandom.data(), FServerRandom.size());
    Derive(FSendKey, "s2c", true);
    Derive(FReceiveKey, "c2s", true);
    std::uint8_t prefix[kServerHelloPrefix];
    prefix[0] = kServerHello;
    std::memcpy(prefix + 1, FServerRandom.data(), kRandomSize);
    FServerHelloSent = true;
    return SealWith(actionWord, payload, prefix, sizeof prefix, FSendKey, FSent++);
  }
  const std::uint8_t kind = kData;
  SealWith(actionWord, payload, &kind, 1, FSendKey, FSent++);
}

void TSecureChannel::Open(std::int32_t actionWord, IPayloadBuffer& payload) {
  if (FFailed) Fail("the connection failed before");
  if (FRole == TRole::Client && !FStarted) Fail("the client cannot receive before its first block");
  if (payload.Size() == 0) Fail("an empty block carries no secure payload");
  const std::uint8_t kind = payload.Data()[0];
  if (!FOpened) return FRole == TRole::Server ? OpenClientHello(actionWord, payload) : OpenServerHello(actionWord, payload);

  const TKey* key = nullptr;
  // The server still takes early blocks after answering, since the client may have sent them
  // before receiving the answer. It takes none after a data block, because the client never
  // returns to the early key once it has the direction keys.
  if (FRole == TRole::Server && kind == kEarly && !FDataSeen) {
    key = &FEarlyKey;
    CheckEarlyAction(actionWord);
  } else if (kind == kData && (FRole == TRole::Client || FServerHelloSent)) {
    key = &FReceiveKey;
    FDataSeen = true;
  } else {
    Fail("a block of the wrong kind for its place in the connection");
  }
  // FReceived++ must equal the sender's FSent for this block; any gap or swap fails here.
  if (!OpenWith(actionWord, payload, 1, *key, FReceived++)) Fail(kAltered);
}

void TSecureChannel::OpenClientHello(std::int32_t actionWord, IPayloadBuffer& payload) {
  if (payload.Data()[0] != kClientHello) {
    Fail("the client's first block is no secure opening (a client without the secure interceptor, or with another one)");
  }
  if (payload.Size() < kClientHelloPrefix + kTagSize) Fail("the client's first block is cut short");
  const std::uint8_t* data = payload.Data();
  std::memcpy(FClientRandom.data(), data + 1, kRandomSize);
  FClientTime = GetI64(data + 1 + kRandomSize);
  const std::int64_t now = FClock();
  // Far-off times (a forged or wrapped value) count as outside the window too.
  const bool inWindow = FClientTime > now - FClockWindowMs && FClientTime < now + FClockWindowMs;
  if (!inWindow) {
    // The gap is computed in double and clamped to ±1e15, so a far-off forged time cannot overflow
    // the subtraction or the conversion to long long.
    const double away = (static_cast<double>(FClientTime) - static_cast<double>(now)) / 1000;
    Fail("the client's opening time is " + std::to_string(static_cast<long long>(away < -1e15 ? -1e15 : away > 1e15 ? 1e15 : away)) +
         " s away from the server's clock, more than the " + std::to_string(FClockWindowMs / 1000) +
         " s allowed (an old connection replayed, or a clock set wrong)");
  }
  // A time inside the window but before this run's start is refused too, because openings admitted
  // by an earlier run are not in this process's guard.
  if (FClientTime < FNotBeforeMs) {
    Fail("the client's opening time lies " + std::to_string((FNotBeforeMs - FClientTime) / 1000) +
         " s before the server started (a connection recorded for an earlier run replayed, or the client's clock "
         "is behind)");
  }
  CheckEarlyAction(actionWord);
  Derive(FEarlyKey, "early", false);
  if (!OpenWith(actionWord, payload, kClientHelloPrefix, FEarlyKey, FReceived++)) {
    Fail("the client's first block does not authenticate (the client has another key, or the block was altered)");
  }
  // The entry lasts until FClientTime + window, exactly when the time check starts refusing this
  // hello, so a replay meets one of the two checks.
  switch (FGuard.Admit(FClientRandom, FClientTime + FClockWindowMs, now)) {
    case TReplayGuard::TAdmission::Admitted:
      break;
    case TReplayGuard::TAdmission::Seen:
      Fail("the client's opening block was seen before (a recorded connection replayed)");
    case TReplayGuard::TAdmission::Full:
      Fail("too many secure connections opened within the clock window");
  }
  // Set only after every check, so a refused hello leaves the channel unopened as well as failed.
  FOpened = true;
}

void TSecureChannel::CheckEarlyAction(std::int32_t actionWord) {
  if (AllowedEarly(actionWord)) return;
  char word[16];
  std::snprintf(word, sizeof word, "0x%04X", static_cast<unsigned>(actionWord) & 0xFFFF);
  Fail(std::string("a block before the server's answer may only create an object, list servers or release an "
                   "object, not action ") + word);
}

void TSecureChannel::OpenServerHello(std::int32_t actionWord, IPayloadBuffer& payload) {
  if (payload.Data()[0] != kServerHello) {
    Fail("the server's first block is no secure answer (the server's port uses no secure interceptor, or another one)");
  }
  if (payload.Size() < kServerHelloPrefix + kTagSize) Fail("the server's first block is cut short");
  // The server random is read from the clear prefix before authentication, because the keys that
  // check the block depend on it.
  std::memcpy(FServerRandom.data(), payload.Data() + 1, kRandomSize);
  Derive(FReceiveKey, "s2c", true);
  Derive(FSendKey, "c2s", true);
  if (!OpenWith(actionWord, payload, kServerHelloPrefix, FReceiveKey, FReceived++)) {
    Fail("the server's first block does not authenticate (the server has another key, or the block was altered)");
  }
  FOpened = true;
}

}  // namespace ss::intercept
