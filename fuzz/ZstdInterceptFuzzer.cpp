// The zstd interceptor's incoming filter: every record of the input is a
// payload that came in on one connection (one stream across the records),
// expanded until one is refused; a refusal must be an EError. Each record is
// also sent through a sender's codec and must come back unchanged. The
// expansion limit is 64 KiB here so a declared size cannot slow the
// fuzzer down; the check against it is the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "InterceptRecords.h"
#include "intercept/zstd/ZstdCodec.h"
#include "platform/base/Errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ss::intercept;
  TZstdSettings settings;
  settings.MaxPayloadSize = 64 << 10;
  settings.Threshold = 16;
  TZstdCodec incoming(settings);
  TZstdCodec sender(settings);
  TZstdCodec receiver(settings);
  bool refused = false;
  for (const auto& record : fuzz::Records(data, size)) {
    if (!refused) {
      TVectorPayload wire(record);
      try {
        incoming.Expand(wire);
        if (wire.Size() > settings.MaxPayloadSize) std::abort();
      } catch (const ss::EError&) {
        refused = true;  // the connection would end here
      }
    }
    TVectorPayload payload(record);
    sender.Compress(payload);
    if (payload.Size() > record.size() + 1) std::abort();
    receiver.Expand(payload);
    if (payload.Bytes() != record) std::abort();
  }
  return 0;
}
