// A compressed block as a client sends it on a port with the zstd
// interceptor, then the interpreter: the first four bytes are the action
// word, the rest the payload on the wire. The payload is expanded as the
// server's filter expands it (same limits, but 1 MiB at most so the fuzzer
// stays quick); a refusal must be an EError and ends the connection, a
// payload that expands is handed to the interpreter and must be answered as
// InterpreterHarness.h checks.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "InterpreterHarness.h"
#include "intercept/common/PayloadBuffer.h"
#include "intercept/zstd/ZstdCodec.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ss::protocol::fuzz::StartInterpreterFuzzing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ss;
  using namespace ss::protocol;
  if (size < 4 || size > 0x100000) return 0;
  auto block = TDataBlock::Create();
  block->SetActionWord(ReadLong(data));
  block->WriteBytes(data + 4, static_cast<com::LONG>(size - 4));

  intercept::TZstdSettings settings;
  settings.MaxPayloadSize = 1 << 20;
  settings.InFlightWait = std::chrono::milliseconds(0);
  intercept::TDecompressionBudget budget(settings.MaxPayloadSize);
  {
    intercept::TZstdCodec codec(settings, budget);
    try {
      intercept::TBlockPayload payload(*block);
      codec.Expand(payload);
    } catch (const EError&) {
      return 0;  // refused: the connection ends here
    }
    if (static_cast<std::size_t>(block->PayloadSize()) > settings.MaxPayloadSize) std::abort();
    if (budget.InUse() > settings.MaxPayloadSize) std::abort();
    fuzz::CheckHandled(block.Get());
  }
  if (budget.InUse() != 0) std::abort();  // the codec's hold ended with it
  return 0;
}
