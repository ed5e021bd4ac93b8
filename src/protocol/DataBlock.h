// TDataBlock: the protocol layer's IDataBlock, a frame held in a
// TMemoryStream with a read cursor and a write cursor.
//
// Reference counted (interlocked): it starts with no reference, is handed out
// as IDataBlock and destroys itself with its last Release. It owns its
// stream unless DetachStream was called, in which case whoever took the
// stream from FrameStream frees it. The cursors are independent of each
// other and of the header operations.
//
// One thread uses a block at a time (see IDataBlock.h); AddRef and Release
// may come from anywhere.
#pragma once

#include <atomic>

#include "platform/com/ComPtr.h"
#include "protocol/IDataBlock.h"
#include "protocol/MemoryStream.h"

namespace ss::protocol {

class TDataBlock final : public IDataBlock {
 public:
  // A new block: an 8-byte frame (header not yet meaningful), both cursors
  // at 8. The allocator is for tests that make growth fail.
  static com::TComPtr<IDataBlock> Create(TMemoryStream::TReallocate reallocate = nullptr);

  // IUnknown: IUnknown and IDataBlock only.
  com::HRESULT QueryInterface(com::REFIID riid, void** ppvObject) override;
  com::ULONG AddRef() override;
  com::ULONG Release() override;

  // IDataBlock, in its slot order.
  com::LONG HeaderSize() override;
  void* FrameMemory() override;
  com::LONG PayloadSize() override;
  void SetPayloadSize(com::LONG n) override;
  TMemoryStream* FrameStream() override;
  com::LONG GetActionWord() override;
  void SetActionWord(com::LONG word) override;
  void Reset() override;
  com::LONG WriteBytes(const void* buffer, com::LONG count) override;
  com::LONG ReadBytes(void* buffer, com::LONG count) override;
  void DetachStream() override;
  com::LONG LoadFrame(const void* data, com::LONG length, TBool32 checkLength) override;

  // Not part of the interface table: bytes between the read cursor and the
  // end of the frame (0 when the cursor is at or past the end). The value
  // decoder checks every count it reads against it.
  com::LONG ReadRemaining() const noexcept;
  // Not part of the interface table: WriteBytes of a buffer the caller
  // discards afterwards, handing its memory back as the copy goes (see
  // TMemoryStream::WriteReleasing).
  com::LONG WriteBytesReleasing(void* buffer, com::LONG count);

 private:
  explicit TDataBlock(TMemoryStream::TReallocate reallocate);
  ~TDataBlock();
  // Writes the payload length into frame bytes 4-7.
  void StampLength();

  std::atomic<com::ULONG> FRefCount{0};
  TMemoryStream* FStream;  // owned unless FDetached
  com::LONG FReadCursor;
  com::LONG FWriteCursor;
  bool FDetached = false;
};

}  // namespace ss::protocol
