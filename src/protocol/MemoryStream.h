// TMemoryStream: a growable byte buffer with a position, the storage of a
// data block's frame (see DataBlock.h, FrameStream).
//
// Sizes and positions stay within 0 .. 2^31 - 1 (the frame's length field
// is signed 32-bit). Growing asks the allocator for more room; when it
// refuses, or the size would pass that limit, the operation raises EError
// "Out of memory while expanding memory stream" and the stream keeps its
// size, position and contents. Bytes that appear without being written
// (growth through SetSize, a gap before a write past the end) are zero, so
// no stale heap bytes ever reach the wire.
//
// A stream may be charged to a reply budget (ChargeTo): from then on its
// capacity beyond TReplyBudget::kFreeBytes is taken from the budget before
// the memory is, and given back when the stream goes. Growth the budget
// refuses raises the budget's error and leaves the stream as it was.
//
// The stream owns its memory. One thread uses a stream at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/ComTypes.h"

namespace ss::protocol {

class TReplyBudget;

class TMemoryStream {
 public:
  // realloc-shaped allocator (null on failure); injectable so tests can
  // make growth fail.
  using TReallocate = void* (*)(void* memory, std::size_t size);

  static constexpr std::int64_t kMaxSize = 0x7FFFFFFF;

  TMemoryStream() noexcept;
  explicit TMemoryStream(TReallocate reallocate) noexcept;
  ~TMemoryStream();
  TMemoryStream(const TMemoryStream&) = delete;
  TMemoryStream& operator=(const TMemoryStream&) = delete;

  // Address of byte 0; valid until the stream next grows. Null while the
  // stream has never held anything.
  std::uint8_t* Memory() const noexcept { return FMemory; }
  std::int64_t Size() const noexcept { return FSize; }
  std::int64_t Capacity() const noexcept { return FCapacity; }
  std::int64_t Position() const noexcept { return FPosition; }
  // Any position from 0 to kMaxSize; past the end is allowed (a later write
  // fills the gap with zeros). Out of range: std::out_of_range.
  void SetPosition(std::int64_t position);

  // Bytes kept keep their values; added bytes are zero. The position does
  // not move. Negative sizes: std::out_of_range.
  void SetSize(std::int64_t size);

  // Copies up to count bytes from the position, fewer when the stream ends
  // first, and advances the position by the bytes copied.
  com::LONG Read(void* buffer, com::LONG count) noexcept;
  // Writes count bytes at the position, growing the stream when needed,
  // and advances the position. Negative counts write nothing.
  com::LONG Write(const void* buffer, com::LONG count);
  // The same for a buffer the caller discards afterwards: its memory goes
  // back to the system as the copy goes (base::CopyReleasingSource), so the
  // stream and the buffer never both hold all the bytes. Afterwards the
  // buffer's bytes are undefined; when the write fails, it is untouched.
  com::LONG WriteReleasing(void* buffer, com::LONG count);

  // Charges the stream's memory to budget (not owned; it must outlive the
  // stream), the capacity held now included. Once only: a stream already
  // charged keeps its budget. Raises the budget's error, charging nothing.
  void ChargeTo(TReplyBudget* budget);
  // Bytes charged now.
  std::int64_t Charged() const noexcept { return FCharged; }

 private:
  // Extends the stream (when needed) for count > 0 bytes at the position,
  // moves the position past them and returns where they go. The bytes there
  // are not yet written: the caller fills them at once.
  std::uint8_t* WriteRoom(com::LONG count);
  // Makes room for at least `size` bytes (capacity only).
  void Reserve(std::int64_t size);

  TReallocate FReallocate;
  std::uint8_t* FMemory = nullptr;
  std::int64_t FSize = 0;
  std::int64_t FCapacity = 0;
  std::int64_t FPosition = 0;
  TReplyBudget* FBudget = nullptr;
  std::int64_t FCharged = 0;
};

}  // namespace ss::protocol
