// IDataBlock: one frame (header and payload) in memory, as every part of the
// protocol layer and an outside data interceptor see it.
//
// The slot order and the argument forms below are fixed: an interceptor in
// another shared library calls the block through this table. Booleans travel
// as 32-bit values whose low byte is 0 or 1 (TBool32); buffers as addresses.
// Failures are raised as ss::EError (see platform/base/Errors.h).
//
// A block is used by one thread at a time (the connection thread that
// received or built it, and an interceptor it calls on that thread); only the
// reference count is safe to change from anywhere.
#pragma once

#include "platform/com/ComTypes.h"
#include "platform/com/Unknown.h"

namespace ss::protocol {

class TMemoryStream;

// A boolean in a 32-bit slot; only the low byte is meaningful.
using TBool32 = com::INT;
constexpr TBool32 ToBool32(bool value) noexcept { return value ? 1 : 0; }
constexpr bool FromBool32(TBool32 value) noexcept { return (value & 0xFF) != 0; }

// {CA6564C2-4683-11D1-88D4-00A0248E5091}
inline constexpr com::IID IID_IDataBlock{0xCA6564C2, 0x4683, 0x11D1, {0x88, 0xD4, 0x00, 0xA0, 0x24, 0x8E, 0x50, 0x91}};

class IDataBlock : public com::IUnknown {
 public:
  // Always 8.
  virtual com::LONG HeaderSize() = 0;
  // Stamps the payload length into frame bytes 4-7 and returns the address
  // of frame byte 0, valid until the frame is next resized.
  virtual void* FrameMemory() = 0;
  // Frame length - 8.
  virtual com::LONG PayloadSize() = 0;
  // Makes the frame n + 8 bytes long; kept bytes keep their values, added
  // bytes are zero; the cursors do not move. Negative n is refused.
  virtual void SetPayloadSize(com::LONG n) = 0;
  // Stamps the payload length, positions the block's own stream at 0 and
  // returns it (not a copy); it stays the block's unless detached.
  virtual TMemoryStream* FrameStream() = 0;
  // Frame bytes 0-3.
  virtual com::LONG GetActionWord() = 0;
  virtual void SetActionWord(com::LONG word) = 0;
  // Frame length 8 (header bytes kept), both cursors 8.
  virtual void Reset() = 0;
  // Writes count bytes at the write cursor, extending the frame, and returns
  // the number written (0 for a negative count).
  virtual com::LONG WriteBytes(const void* buffer, com::LONG count) = 0;
  // Copies up to count bytes from the read cursor, fewer when the frame ends
  // first, and returns the number copied (0 for a negative count).
  virtual com::LONG ReadBytes(void* buffer, com::LONG count) = 0;
  // From now on destroying the block leaves its stream alive; whoever took
  // the stream from FrameStream owns it.
  virtual void DetachStream() = 0;
  // Fills the block from a complete frame of `length` bytes at `data` and
  // returns the frame's declared payload length. Raises "Invalid data
  // packet" for a frame shorter than 8 bytes, a wrong marker, or (when
  // checkLength is true) a declared length other than length - 8.
  virtual com::LONG LoadFrame(const void* data, com::LONG length, TBool32 checkLength) = 0;

 protected:
  ~IDataBlock() = default;
};

}  // namespace ss::protocol
