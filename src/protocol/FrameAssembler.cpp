/*
 * Holds two kinds of state in step: the buffer span FBegin..FEnd of bytes not yet taken, and the
 * pending block with its declared payload length and the bytes it already has. Room picks where
 * the next read lands and records the choice in FRoomInBlock, Commit credits the count to that
 * side, and TakeFrame parses a header from the buffer and copies buffered payload into the pending
 * block until it is whole.
 */
#include "protocol/FrameAssembler.h"

#include <algorithm>
#include <cstring>

#include "platform/base/Errors.h"
#include "platform/text/Text.h"
#include "protocol/DataBlock.h"
#include "protocol/WireFormat.h"

namespace ss::protocol {

namespace {

constexpr const char* kOutOfMemory = "Out of memory while expanding memory stream";
// The marker is checked as soon as the action word is there.
constexpr com::LONG kActionWordSize = 4;

// FrameMemory's address lasts only until the block is resized, so this is fetched again after
// every GrowPending rather than kept.
std::uint8_t* PayloadAt(IDataBlock& block, com::LONG offset) {
  return static_cast<std::uint8_t*>(block.FrameMemory()) + kHeaderSize + offset;
}

}  // namespace

// Repeats TakeFrame's three length refusals so FrameReady can report a header that would raise;
// with a limit of 100, a declared 101 is refused.
bool TFrameAssembler::Refused(com::LONG payloadSize) const noexcept {
  return payloadSize < 0 || payloadSize > kMaxFrameSize - kHeaderSize ||
         (FPayloadLimit != kNoPayloadLimit && payloadSize > FPayloadLimit);
}

// Grows only when the bytes so far fill the block, capped at the declared length: with a step of
// 65536 and 150000 declared, a full 65536 becomes 131072, then 150000.
void TFrameAssembler::GrowPending() {
  if (FPendingHave < FPending->PayloadSize()) return;
  FPending->SetPayloadSize(FPendingHave + std::min(FReceiveStep, FPendingSize - FPendingHave));
}

TFrameAssembler::TRoom TFrameAssembler::Room() {
  // A large payload goes straight into its block: no copy, and the input
  // buffer stays small.
  if (FPending && Buffered() == 0 && FPendingSize - FPendingHave >= FReadSize) {
    GrowPending();
    FRoomInBlock = true;
    return TRoom{PayloadAt(*FPending, FPendingHave), static_cast<int>(FPending->PayloadSize() - FPendingHave)};
  }
  if (!FBuffer) FBuffer = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(FReadSize));
  if (FBegin > 0) {
    // What is left is the start of a header: a few bytes at most.
    std::memmove(FBuffer.get(), FBuffer.get() + FBegin, static_cast<std::size_t>(Buffered()));
    FEnd -= FBegin;
    FBegin = 0;
  }
  FRoomInBlock = false;
  return TRoom{FBuffer.get() + FEnd, static_cast<int>(FReadSize - FEnd)};
}

void TFrameAssembler::ReleaseIdleBuffer() noexcept {
  if (FrameBegun()) return;
  FBuffer.reset();
  FBegin = FEnd = 0;
}

void TFrameAssembler::Commit(int count) noexcept {
  if (FRoomInBlock) {
    FPendingHave += count;
  } else {
    FEnd += count;
  }
}

bool TFrameAssembler::FrameReady() const noexcept {
  const com::LONG buffered = Buffered();
  // With a frame pending, TakeFrame returns it once the buffer holds all of its missing payload.
  if (FPending) return FPendingSize - FPendingHave <= buffered;
  if (buffered < kActionWordSize) return false;
  const com::LONG actionWord = ReadLong(FBuffer.get() + FBegin);
  const com::LONG marker = actionWord & kMarkerMask;
  if (marker != CallMarker && marker != ReplyMarker) return true;  // refused at once
  if (buffered < kHeaderSize) return false;
  const com::LONG payloadSize = ReadLong(FBuffer.get() + FBegin + kActionWordSize);
  return Refused(payloadSize) || payloadSize <= buffered - kHeaderSize;
}

com::TComPtr<IDataBlock> TFrameAssembler::TakeFrame() {
  if (!FPending) {
    if (Buffered() < kActionWordSize) return nullptr;
    const std::uint8_t* header = FBuffer.get() + FBegin;
    const com::LONG actionWord = ReadLong(header);
    CheckMarker(actionWord);
    if (Buffered() < kHeaderSize) return nullptr;
    const com::LONG payloadSize = ReadLong(header + kActionWordSize);
    if (payloadSize < 0) throw ESocketConnectionError(kInvalidDataPacket);
    if (payloadSize > kMaxFrameSize - kHeaderSize) throw EError(kOutOfMemory);
    if (FPayloadLimit != kNoPayloadLimit && payloadSize > FPayloadLimit) {
      FPayloadLimitBroken = true;
      throw ESocketConnectionError(text::Format("%s: the frame declares %ld bytes, more than the %ld accepted here",
                                                kInvalidDataPacket, static_cast<long>(payloadSize),
                                                static_cast<long>(FPayloadLimit)));
    }
    com::TComPtr<IDataBlock> block = TDataBlock::Create(FReallocate);
    block->SetActionWord(actionWord);
    // The first step is reserved with the header; each further one once
    // the bytes before it are there.
    block->SetPayloadSize(std::min(FReceiveStep, payloadSize));
    // The header is consumed only after every check has passed and the first step is reserved.
    FBegin += kHeaderSize;
    FPending = std::move(block);
    FPendingSize = payloadSize;
    FPendingHave = 0;
  }
  // Copies one step at a time so the block never reserves ahead of the bytes that arrived: with a
  // step of 1024 and 3000 bytes buffered for a 3000-byte payload, it copies 1024, 1024, then 952.
  com::LONG take = std::min(Buffered(), FPendingSize - FPendingHave);
  while (take > 0) {
    GrowPending();
    const com::LONG count = std::min(take, FPending->PayloadSize() - FPendingHave);
    std::memcpy(PayloadAt(*FPending, FPendingHave), FBuffer.get() + FBegin, static_cast<std::size_t>(count));
    FPendingHave += count;
    FBegin += count;
    take -= count;
  }
  if (FPendingHave < FPendingSize) return nullptr;
  // A drained buffer restarts at 0, so the next Room has no bytes to move.
  if (FBegin == FEnd) FBegin = FEnd = 0;
  FPendingSize = FPendingHave = 0;
  return std::move(FPending);
}

}  // namespace ss::protocol
