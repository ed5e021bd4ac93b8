// TFrameAssembler: cuts whole frames out of the bytes one connection receives,
// however the peer's bytes are split into reads.
//
// The owner (the socket transport) asks for Room, reads whatever has arrived
// into it with one receive call, reports the count with Commit, and takes
// frames with TakeFrame until it returns null. Small frames, several of them
// in one read when the peer sends them back to back, pass through an input
// buffer of kReadSize bytes; the payload of a large frame is read straight
// into its block, which grows by kReceiveStep bytes at a time, each step only
// once the bytes before it have arrived. Memory therefore follows the bytes
// that actually came, never the length a header declares.
//
// Trust: every header is checked as soon as its bytes are there: a marker
// that is neither 0xDA00 nor 0xDB00 raises EError "Invalid data packet" (from
// the first 4 bytes), a negative length raises ESocketConnectionError
// "Invalid data packet", a length no frame can hold raises EError "Out of
// memory while expanding memory stream", and so does growth the allocator
// refuses. With a payload limit set (SetPayloadLimit), a header declaring
// more raises ESocketConnectionError as soon as its 8 bytes are there, before
// any of its payload is read or reserved. After any of these the assembler is out of step with the stream:
// the owner must end the connection and not use it again.
//
// The cut is the same for any split of the same bytes (the fuzz target
// fuzz_cut_frames holds it to that). One thread uses an assembler.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/com/ComPtr.h"
#include "protocol/IDataBlock.h"
#include "protocol/MemoryStream.h"

namespace ss::protocol {

class TFrameAssembler {
 public:
  // Bytes one read may bring into the input buffer (the buffer's size).
  static constexpr com::LONG kReadSize = 4 * 1024;
  // Payload bytes a large frame's block grows by.
  static constexpr com::LONG kReceiveStep = 64 * 1024;

  // Where the next read goes and at most how many bytes it may bring.
  struct TRoom {
    std::uint8_t* Data = nullptr;
    int Size = 0;
  };

  // reallocate: the allocator of the blocks made (null: the default). The
  // sizes are for tests and the fuzz target, which cover every path with
  // small inputs; each is at least 16.
  explicit TFrameAssembler(TMemoryStream::TReallocate reallocate = nullptr, com::LONG readSize = kReadSize,
                           com::LONG receiveStep = kReceiveStep) noexcept
      : FReallocate(reallocate), FReadSize(readSize), FReceiveStep(receiveStep) {}
  TFrameAssembler(const TFrameAssembler&) = delete;
  TFrameAssembler& operator=(const TFrameAssembler&) = delete;

  void SetReallocate(TMemoryStream::TReallocate reallocate) noexcept { FReallocate = reallocate; }
  // The largest payload, in bytes, the next headers may declare; kNoPayloadLimit
  // (the default): any a frame can hold. A header over the limit raises
  // ESocketConnectionError with a message naming both sizes.
  static constexpr com::LONG kNoPayloadLimit = -1;
  void SetPayloadLimit(com::LONG bytes) noexcept { FPayloadLimit = bytes; }
  // A header was refused for declaring more than the payload limit.
  bool PayloadLimitBroken() const noexcept { return FPayloadLimitBroken; }

  // Room for the next read; never empty. Call TakeFrame until it returns null
  // first. May raise the out-of-memory error when a block cannot grow.
  TRoom Room();
  // The last read put count bytes (1 to the room's size) at the start of
  // the room last given.
  void Commit(int count) noexcept;
  // The next whole frame as a block (its payload as sent), or null when its
  // bytes have not all arrived; raises for a malformed header (see above).
  com::TComPtr<IDataBlock> TakeFrame();

  // TakeFrame would return a frame or raise without any more bytes.
  bool FrameReady() const noexcept;
  // Bytes of a frame that is not yet whole are held.
  bool FrameBegun() const noexcept { return FPending || Buffered() > 0; }
  // Gives the input buffer back when it holds nothing (the connection goes
  // idle); the next Room makes it again. Does nothing otherwise.
  void ReleaseIdleBuffer() noexcept;

 private:
  com::LONG Buffered() const noexcept { return FEnd - FBegin; }
  // The header's payload length is refused at once (see TakeFrame).
  bool Refused(com::LONG payloadSize) const noexcept;
  // Grows the pending block by one step when its payload so far is full.
  void GrowPending();

  TMemoryStream::TReallocate FReallocate;
  const com::LONG FReadSize;
  const com::LONG FReceiveStep;
  std::unique_ptr<std::uint8_t[]> FBuffer;  // FReadSize bytes, made by Room when missing
  com::LONG FBegin = 0;                     // first byte not yet taken
  com::LONG FEnd = 0;                       // one past the last byte read
  com::TComPtr<IDataBlock> FPending;        // the frame whose header has been read
  com::LONG FPendingSize = 0;               // its declared payload length
  com::LONG FPendingHave = 0;               // payload bytes it holds
  bool FRoomInBlock = false;                // the last room was the pending block's
  com::LONG FPayloadLimit = kNoPayloadLimit;
  bool FPayloadLimitBroken = false;
};

}  // namespace ss::protocol
