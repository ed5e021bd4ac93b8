// The secure interceptor's incoming filter, on the server side. The first
// input byte chooses how the records of the rest arrive:
//   even: as they are, each one a block from a peer without the key; any
//         refusal must be an EError, and nothing may be accepted but an
//         empty-handed failure (a forged opening cannot authenticate).
//   odd:  sealed by a genuine client with the same key, one of them then
//         changed at a spot the record's own bytes choose; every block before
//         the changed one must come out as it went in, and the changed one
//         must be refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "InterceptRecords.h"
#include "intercept/secure/SecureChannel.h"
#include "platform/base/Errors.h"

namespace {

using namespace ss::intercept;

constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::int32_t kCall = 0xDA04;  // a create: allowed before the server answers

TSecretKey Key() {
  std::array<std::uint8_t, TSecretKey::kSize> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return TSecretKey(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool genuine = (data[0] & 1) != 0;
  const auto records = fuzz::Records(data + 1, size - 1);
  TReplayGuard guard;
  TSecureChannel server(TSecureChannel::TRole::Server, Key(), guard, [] { return kNow; });
  if (!genuine) {
    for (const auto& record : records) {
      TVectorPayload wire(record);
      try {
        server.Open(kCall, wire);
      } catch (const ss::EError&) {
        return 0;
      }
      std::abort();  // nothing forged may open
    }
    return 0;
  }

  TReplayGuard clientGuard;
  TSecureChannel client(TSecureChannel::TRole::Client, Key(), clientGuard, [] { return kNow; });
  const std::size_t changed = records.empty() ? 0 : records.front().size() % records.size();
  for (std::size_t i = 0; i < records.size(); ++i) {
    TVectorPayload wire(records[i]);
    client.Seal(kCall, wire);
    if (i == changed) {
      const std::size_t at = records[i].empty() ? 0 : records[i][0] % wire.Size();
      const std::uint8_t flip = records[i].size() > 1 && records[i][1] != 0 ? records[i][1] : 1;
      wire.Data()[at] ^= flip;
      try {
        server.Open(kCall, wire);
      } catch (const ss::EError&) {
        return 0;
      }
      std::abort();  // a changed block was accepted
    }
    server.Open(kCall, wire);
    if (wire.Bytes() != records[i]) std::abort();
  }
  return 0;
}
