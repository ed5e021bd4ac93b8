/*
 * Reads the zstd interceptor's settings from its class key: each number is checked against its own
 * range, and a missing value keeps the TZstdSettings default.
 */
#include "intercept/common/ClassSettings.h"
#include "intercept/zstd/ZstdIntercept.h"

namespace ss::intercept {

TZstdSettings ReadZstdSettings() {
  TZstdSettings settings;
  const com::CLSID& id = CLSID_ZstdIntercept;
  // A level outside -7 to 19 is refused rather than passed to zstd.
  settings.Level = static_cast<int>(ReadClassNumber(id, "Level", settings.Level, -7, 19));
  settings.Threshold = static_cast<std::size_t>(
      ReadClassNumber(id, "Threshold", static_cast<long long>(settings.Threshold), 0, 1 << 30));
  // The upper bound stays one below kMaxPayloadSize, and a value of zero is refused.
  settings.MaxPayloadSize = static_cast<std::size_t>(ReadClassNumber(
      id, "MaxPayloadSize", static_cast<long long>(settings.MaxPayloadSize), 1, static_cast<long long>(kMaxPayloadSize - 1)));
  settings.MaxRatio = static_cast<std::size_t>(
      ReadClassNumber(id, "MaxRatio", static_cast<long long>(settings.MaxRatio), 1, 1 << 20));
  settings.MaxInFlight = static_cast<std::size_t>(ReadClassNumber(
      id, "MaxInFlight", static_cast<long long>(settings.MaxInFlight), 1, 1LL << 40));
  // Only 0 and 1 are accepted, so the default is first written as one of them.
  settings.Streaming = ReadClassNumber(id, "Streaming", settings.Streaming ? 1 : 0, 0, 1) != 0;
  return settings;
}

}  // namespace ss::intercept
