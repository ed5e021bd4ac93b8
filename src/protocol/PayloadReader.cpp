/*
 * Reads a payload at the read cursor of a TDataBlock. ReadExact checks each count against
 * Remaining before it touches the block, and ReadLong builds on it.
 */
#include "protocol/PayloadReader.h"

#include "platform/base/Errors.h"
#include "protocol/DataBlock.h"
#include "protocol/WireFormat.h"

namespace ss::protocol {

namespace {

// Any other IDataBlock implementation is refused here, at construction, rather than on the first
// read.
TDataBlock& OwnBlock(IDataBlock& block) {
  auto* own = dynamic_cast<TDataBlock*>(&block);
  if (!own) throw EError("Values can only be decoded from the protocol layer's own data blocks");
  return *own;
}

}  // namespace

TPayloadReader::TPayloadReader(IDataBlock& block) : FBlock(OwnBlock(block)) {}

com::LONG TPayloadReader::Remaining() const noexcept { return FBlock.ReadRemaining(); }

void TPayloadReader::RaiseTruncated() { throw EError(kTruncatedValue); }

com::LONG TPayloadReader::ReadLong() {
  std::uint8_t bytes[4];
  ReadExact(bytes, sizeof bytes);
  return protocol::ReadLong(bytes);
}

void TPayloadReader::ReadExact(void* buffer, std::int64_t count) {
  if (count <= 0) return;
  // The check comes before ReadBytes, so a truncated value consumes nothing.
  if (count > Remaining()) RaiseTruncated();
  FBlock.ReadBytes(buffer, static_cast<com::LONG>(count));
}

}  // namespace ss::protocol
