// Payload bytes straight into the value decoder.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"

// Writes the input, when it fits a LONG length, as a block payload, then decodes every value and
// checks each round trip.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ss::protocol;
  if (size > 0x7FFFFFF0) return 0;
  auto block = TDataBlock::Create();
  block->WriteBytes(data, static_cast<ss::com::LONG>(size));
  fuzz::DecodeAll(*block);
  return 0;
}
