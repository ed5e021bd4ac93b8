// TPayloadReader: reads a payload at a block's read cursor and refuses
// anything that runs past the end of the frame. Every count an untrusted
// payload declares is checked against the bytes actually there (Remaining)
// before memory is reserved for it.
//
// Works on the protocol layer's own blocks (TDataBlock), the only kind that
// reaches the decoder; lives for one decode on the block's thread.
#pragma once

#include <cstdint>

#include "platform/com/ComTypes.h"
#include "protocol/IDataBlock.h"

namespace ss::protocol {

class TDataBlock;

class TPayloadReader {
 public:
  // Raises EError when the block is not one of ours.
  explicit TPayloadReader(IDataBlock& block);

  com::LONG Remaining() const noexcept;
  // A little-endian 32-bit integer.
  com::LONG ReadLong();
  // Exactly count bytes, or EError (see kTruncatedValue) with nothing read.
  void ReadExact(void* buffer, std::int64_t count);
  // Raises the refusal for a value that needs more bytes than remain.
  [[noreturn]] static void RaiseTruncated();

 private:
  TDataBlock& FBlock;
};

// The message of a value that runs past the end of its payload.
inline constexpr const char* kTruncatedValue = "Invalid data packet: a value runs past the end of the payload";

}  // namespace ss::protocol
