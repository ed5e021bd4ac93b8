// Whole frames as they come off a socket: LoadFrame with and without the
// length check, then every value of the payload.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ss::protocol;
  if (size > 0x7FFFFFFF) return 0;
  const auto length = static_cast<ss::com::LONG>(size);
  for (bool checkLength : {true, false}) {
    auto block = TDataBlock::Create();
    try {
      block->LoadFrame(data, length, ToBool32(checkLength));
    } catch (const ss::EError&) {
      continue;  // refused frame
    }
    if (block->PayloadSize() != length - 8) std::abort();
    fuzz::DecodeAll(*block);
  }
  return 0;
}
