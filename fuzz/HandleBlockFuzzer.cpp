// Whole call blocks into the interpreter, against a test object under id 0:
// the first four bytes are the action word, the rest the payload. Every block
// must be answered as InterpreterHarness.h checks.
#include <cstddef>
#include <cstdint>

#include "InterpreterHarness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ss::protocol::fuzz::StartInterpreterFuzzing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ss::protocol;
  if (size < 4 || size > 0x100000) return 0;
  auto block = TDataBlock::Create();
  block->SetActionWord(ReadLong(data));
  block->WriteBytes(data + 4, static_cast<ss::com::LONG>(size - 4));
  fuzz::CheckHandled(block.Get());
  return 0;
}
