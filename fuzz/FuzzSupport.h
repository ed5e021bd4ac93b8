// Shared by the fuzz targets: an object context whose proxies keep their
// peer id (so a value read and written again keeps its bytes), and the
// check run over every payload: decode values until the payload ends or a
// value is refused, and for each value decoded, prove that writing it and
// reading it back is stable. Any other exception, a sanitizer report or a
// leak ends the run.
#pragma once

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/base/Errors.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Variant.h"
#include "protocol/DataBlock.h"
#include "protocol/ValueCodec.h"
#include "support/TestObjects.h"

namespace ss::protocol::fuzz {

// A stand-in for the peer's objects that keeps its id, so a value read and
// written again keeps its bytes.
using TFuzzProxy = test::TTestDispatch;

class TFuzzContext final : public IValueContext {
 public:
  // Every object the fuzzers see is a TFuzzProxy: it goes out under the id
  // it came in with.
  com::LONG AdmitObject(const com::VARIANT& value) override {
    return value.pdispVal ? static_cast<TFuzzProxy*>(value.pdispVal)->Id() : -1;
  }
  com::TComPtr<com::IDispatch> MakeProxy(com::LONG id) override {
    return com::TComPtr<com::IDispatch>(new TFuzzProxy(id));
  }
};

inline std::vector<std::uint8_t> Encode(TValueCodec& codec, const com::VARIANT& value) {
  auto block = TDataBlock::Create();
  codec.WriteValue(value, *block);
  const auto* frame = static_cast<const std::uint8_t*>(block->FrameMemory());
  return std::vector<std::uint8_t>(frame + block->HeaderSize(), frame + block->HeaderSize() + block->PayloadSize());
}

// A value that was read must write, and what it writes must read back to a
// value that writes the same bytes. One exception: an array of unknown
// interfaces is read (its elements may be object references, converted),
// but unknown interfaces never travel, so writing it is refused.
inline void CheckRoundTrip(TValueCodec& codec, const com::VARIANT& value) {
  std::vector<std::uint8_t> first;
  try {
    first = Encode(codec, value);
  } catch (const EInterpreterError& e) {
    if (std::strcmp(e.what(), "Unsupported variant type: 000D") == 0) return;
    throw;
  }
  auto block = TDataBlock::Create();
  block->WriteBytes(first.data(), static_cast<com::LONG>(first.size()));
  com::TVariant again;
  codec.ReadValue(*block, again);
  std::uint8_t extra;
  if (block->ReadBytes(&extra, 1) != 0) std::abort();  // the reader took fewer bytes than were written
  if (Encode(codec, again) != first) std::abort();
}

// Reads values from the block until its payload ends or one is refused.
inline void DecodeAll(IDataBlock& block) {
  TFuzzContext context;
  TValueCodec codec(context);
  for (;;) {
    com::TVariant value;
    try {
      codec.ReadValue(block, value);
    } catch (const EError&) {
      return;  // refused: the interpreter answers with an error reply
    }
    CheckRoundTrip(codec, value);
    if (static_cast<TDataBlock&>(block).ReadRemaining() == 0) return;
  }
}

}  // namespace ss::protocol::fuzz
