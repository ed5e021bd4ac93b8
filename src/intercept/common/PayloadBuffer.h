// The payload an interceptor transforms, seen as one resizable run of bytes:
// a block's payload (TBlockPayload, what the plugins work on) or a vector
// (TVectorPayload, for tests and fuzz targets that have no block).
//
// Resize keeps the first min(old, new) bytes; Data is valid until the next
// Resize. Used by one thread at a time, like the block itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/base/Errors.h"
#include "protocol/IDataBlock.h"
#include "protocol/WireFormat.h"

namespace ss::intercept {

class IPayloadBuffer {
 public:
  virtual ~IPayloadBuffer() = default;
  virtual std::uint8_t* Data() = 0;
  virtual std::size_t Size() = 0;
  // Raises EError for a size no frame can carry.
  virtual void Resize(std::size_t size) = 0;
};

// The largest payload a frame carries.
inline constexpr std::size_t kMaxPayloadSize = static_cast<std::size_t>(protocol::kMaxFrameSize - protocol::kHeaderSize);

// The payload of a block (not owned; the block must outlive this view).
class TBlockPayload final : public IPayloadBuffer {
 public:
  explicit TBlockPayload(protocol::IDataBlock& block) noexcept : FBlock(block) {}
  std::uint8_t* Data() override {
    return static_cast<std::uint8_t*>(FBlock.FrameMemory()) + FBlock.HeaderSize();
  }
  std::size_t Size() override { return static_cast<std::size_t>(FBlock.PayloadSize()); }
  void Resize(std::size_t size) override {
    if (size > kMaxPayloadSize) throw EError("The interceptor's payload would be larger than a frame can carry");
    FBlock.SetPayloadSize(static_cast<com::LONG>(size));
  }

 private:
  protocol::IDataBlock& FBlock;
};

class TVectorPayload final : public IPayloadBuffer {
 public:
  TVectorPayload() = default;
  explicit TVectorPayload(std::vector<std::uint8_t> bytes) : FBytes(std::move(bytes)) {}
  std::uint8_t* Data() override { return FBytes.data(); }
  std::size_t Size() override { return FBytes.size(); }
  void Resize(std::size_t size) override {
    if (size > kMaxPayloadSize) throw EError("The interceptor's payload would be larger than a frame can carry");
    FBytes.resize(size);
  }
  const std::vector<std::uint8_t>& Bytes() const noexcept { return FBytes; }

 private:
  std::vector<std::uint8_t> FBytes;
};

}  // namespace ss::intercept
