/*
 * Implements TDataBlock as one frame in a memory stream. The frame has an 8-byte header: the
 * action word at offset 0 and the payload length at offset 4, with the payload after it. Reads and
 * writes each move their own cursor and set the stream position from it before every transfer, so
 * neither disturbs the other or the header. The length field is written only when the frame is
 * handed out through FrameMemory or FrameStream.
 */
#include "protocol/DataBlock.h"

#include <memory>

#include "platform/base/Errors.h"
#include "platform/text/Text.h"
#include "protocol/WireFormat.h"

namespace ss::protocol {

com::TComPtr<IDataBlock> TDataBlock::Create(TMemoryStream::TReallocate reallocate) {
  return com::TComPtr<IDataBlock>(new TDataBlock(reallocate));
}

// The stream stays in a unique_ptr until SetSize succeeds, so a failing first allocation frees it
// instead of leaking it.
TDataBlock::TDataBlock(TMemoryStream::TReallocate reallocate)
    : FStream(nullptr), FReadCursor(kHeaderSize), FWriteCursor(kHeaderSize) {
  auto stream = std::make_unique<TMemoryStream>(reallocate);
  stream->SetSize(kHeaderSize);
  FStream = stream.release();
}

// A detached stream belongs to whoever took it from FrameStream, so it is not freed here.
TDataBlock::~TDataBlock() {
  if (!FDetached) delete FStream;
}

com::HRESULT TDataBlock::QueryInterface(com::REFIID riid, void** ppvObject) {
  if (!ppvObject) return com::E_POINTER;
  if (riid == com::IID_IUnknown || riid == IID_IDataBlock) {
    *ppvObject = static_cast<IDataBlock*>(this);
    AddRef();
    return com::S_OK;
  }
  *ppvObject = nullptr;
  return com::E_NOINTERFACE;
}

com::ULONG TDataBlock::AddRef() { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

// acq_rel makes every earlier write through other references visible to the thread that deletes
// the block.
com::ULONG TDataBlock::Release() {
  const com::ULONG count = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) delete this;
  return count;
}

com::LONG TDataBlock::HeaderSize() { return kHeaderSize; }

void TDataBlock::StampLength() { WriteLong(FStream->Memory() + 4, PayloadSize()); }

// The length is stamped first, so the header's bytes 4-7 match the payload even after writes that
// never touched the header.
void* TDataBlock::FrameMemory() {
  StampLength();
  return FStream->Memory();
}

com::LONG TDataBlock::PayloadSize() { return static_cast<com::LONG>(FStream->Size() - kHeaderSize); }

void TDataBlock::SetPayloadSize(com::LONG n) {
  // A frame shorter than its header would make every header operation
  // touch bytes that are not there.
  if (n < 0) throw EError(text::Format("Invalid payload size: %d", n));
  // Widening before the addition keeps a payload size near the LONG maximum from overflowing once
  // the header is added.
  FStream->SetSize(static_cast<std::int64_t>(n) + kHeaderSize);
}

TMemoryStream* TDataBlock::FrameStream() {
  StampLength();
  // Position 0 lets a consumer of the stream start at the action word; the cursors are unaffected
  // because each transfer sets the position again from its own cursor.
  FStream->SetPosition(0);
  return FStream;
}

com::LONG TDataBlock::GetActionWord() { return ReadLong(FStream->Memory()); }

void TDataBlock::SetActionWord(com::LONG word) { WriteLong(FStream->Memory(), word); }

void TDataBlock::Reset() {
  FStream->SetSize(kHeaderSize);  // shrinking never fails
  FReadCursor = kHeaderSize;
  FWriteCursor = kHeaderSize;
}

com::LONG TDataBlock::WriteBytes(const void* buffer, com::LONG count) {
  if (count <= 0) return 0;
  // Repositioning is needed because a read or FrameStream may have left the stream position
  // somewhere else.
  FStream->SetPosition(FWriteCursor);
  const com::LONG written = FStream->Write(buffer, count);
  FWriteCursor += written;
  return written;
}

com::LONG TDataBlock::WriteBytesReleasing(void* buffer, com::LONG count) {
  if (count <= 0) return 0;
  FStream->SetPosition(FWriteCursor);
  const com::LONG written = FStream->WriteReleasing(buffer, count);
  FWriteCursor += written;
  return written;
}

com::LONG TDataBlock::ReadBytes(void* buffer, com::LONG count) {
  if (count <= 0) return 0;
  FStream->SetPosition(FReadCursor);
  const com::LONG read = FStream->Read(buffer, count);
  FReadCursor += read;
  return read;
}

com::LONG TDataBlock::ReadRemaining() const noexcept {
  const std::int64_t remaining = FStream->Size() - FReadCursor;
  // A cursor past the end, for example after SetPayloadSize shrank the frame, yields 0 rather than
  // a negative count.
  return remaining > 0 ? static_cast<com::LONG>(remaining) : 0;
}

void TDataBlock::DetachStream() { FDetached = true; }

// Example: with length 20, the payload is 12; with checkLength set, bytes 4-7 must read 12 or the
// frame is refused. The declared value is returned even when it is not checked.
com::LONG TDataBlock::LoadFrame(const void* data, com::LONG length, TBool32 checkLength) {
  if (length < kHeaderSize) throw EError(kInvalidDataPacket);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  const com::LONG actionWord = ReadLong(bytes);
  CheckMarker(actionWord);
  SetActionWord(actionWord);
  const com::LONG declared = ReadLong(bytes + 4);
  const com::LONG payload = length - kHeaderSize;
  if (FromBool32(checkLength) && declared != payload) throw EError(kInvalidDataPacket);
  SetPayloadSize(payload);
  if (payload > 0) WriteBytes(bytes + kHeaderSize, payload);
  return declared;
}

}  // namespace ss::protocol
