/*
 * Implements the growable frame buffer. Write and WriteReleasing go through WriteRoom, which calls
 * Reserve and zeroes any gap before the position; SetSize calls Reserve and zeroes the added tail.
 * Reserve is the only place that allocates and, once ChargeTo has attached a budget, the only
 * place that charges it: it acquires budget before memory and gives back what goes unused.
 * FMemory, FCapacity and FCharged change only after every step that can fail has succeeded.
 */
#include "protocol/MemoryStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/base/Errors.h"
#include "platform/base/ReleasingCopy.h"
#include "protocol/ReplyBudget.h"

namespace ss::protocol {

namespace {

constexpr const char* kOutOfMemory = "Out of memory while expanding memory stream";
// Smallest allocation; a header and a few values fit.
constexpr std::int64_t kMinCapacity = 256;

// std::realloc leaves the old block in place when it returns null, so Reserve can retry a smaller
// size on the same FMemory.
void* DefaultReallocate(void* memory, std::size_t size) { return std::realloc(memory, size); }

// The part of a capacity a budget pays for.
std::int64_t Chargeable(std::int64_t capacity) { return std::max<std::int64_t>(0, capacity - TReplyBudget::kFreeBytes); }

}  // namespace

TMemoryStream::TMemoryStream() noexcept : FReallocate(DefaultReallocate) {}

// A null allocator selects realloc, so FReallocate is never null.
TMemoryStream::TMemoryStream(TReallocate reallocate) noexcept
    : FReallocate(reallocate ? reallocate : DefaultReallocate) {}

TMemoryStream::~TMemoryStream() {
  std::free(FMemory);
  if (FBudget) FBudget->Release(FCharged);
}

// Acquire runs before any field is set, so a refused charge leaves the stream uncharged and able
// to be charged later.
void TMemoryStream::ChargeTo(TReplyBudget* budget) {
  if (FBudget || !budget) return;
  const std::int64_t charge = Chargeable(FCapacity);
  budget->Acquire(charge);
  FBudget = budget;
  FCharged = charge;
}

void TMemoryStream::SetPosition(std::int64_t position) {
  if (position < 0 || position > kMaxSize) throw std::out_of_range("stream position out of range");
  FPosition = position;
}

void TMemoryStream::Reserve(std::int64_t size) {
  if (size <= FCapacity) return;
  if (size > kMaxSize) throw EError(kOutOfMemory);
  // Grow by half again so that a frame built value by value is copied a
  // logarithmic number of times; fall back to the exact size when the
  // generous request is refused. A charged stream has its budget pay for
  // the new capacity first.
  const std::int64_t generous = std::min(kMaxSize, std::max({size, FCapacity + FCapacity / 2, kMinCapacity}));
  // Example: with FCapacity 400000 and size 400001, generous is 600000; already charged is 400000
  // - 262144 = 137856, so the budget is asked for 337856 - 137856 = 200000.
  std::int64_t capacity = generous;
  std::int64_t charge = 0;
  if (FBudget) {
    charge = Chargeable(generous) - FCharged;
    FBudget->Acquire(charge);
  }
  void* grown = FReallocate(FMemory, static_cast<std::size_t>(capacity));
  if (!grown && capacity > size) {
    grown = FReallocate(FMemory, static_cast<std::size_t>(size));
    if (FBudget && grown) {
      // Only the exact size was granted, so the part of the charge that paid for the refused extra
      // goes back, and charge becomes what the smaller block costs.
      FBudget->Release(charge - (Chargeable(size) - FCharged));
      charge = Chargeable(size) - FCharged;
    }
    capacity = size;
  }
  if (!grown) {
    if (FBudget) FBudget->Release(charge);
    throw EError(kOutOfMemory);
  }
  FMemory = static_cast<std::uint8_t*>(grown);
  FCapacity = capacity;
  FCharged += charge;
}

void TMemoryStream::SetSize(std::int64_t size) {
  if (size < 0) throw std::out_of_range("negative stream size");
  Reserve(size);
  // Reserve runs first, so a refusal leaves the size alone; shrinking keeps the capacity and does
  // not clamp the position.
  if (size > FSize) std::memset(FMemory + FSize, 0, static_cast<std::size_t>(size - FSize));
  FSize = size;
}

com::LONG TMemoryStream::Read(void* buffer, com::LONG count) noexcept {
  if (count <= 0 || FPosition >= FSize) return 0;
  const auto n = static_cast<com::LONG>(std::min<std::int64_t>(count, FSize - FPosition));
  std::memcpy(buffer, FMemory + FPosition, static_cast<std::size_t>(n));
  FPosition += n;
  return n;
}

std::uint8_t* TMemoryStream::WriteRoom(com::LONG count) {
  const std::int64_t end = FPosition + count;
  if (end > FSize) {
    Reserve(end);
    if (FPosition > FSize) std::memset(FMemory + FSize, 0, static_cast<std::size_t>(FPosition - FSize));
    FSize = end;
  }
  std::uint8_t* room = FMemory + FPosition;
  FPosition = end;
  return room;
}

com::LONG TMemoryStream::Write(const void* buffer, com::LONG count) {
  if (count <= 0) return 0;
  std::memcpy(WriteRoom(count), buffer, static_cast<std::size_t>(count));
  return count;
}

com::LONG TMemoryStream::WriteReleasing(void* buffer, com::LONG count) {
  if (count <= 0) return 0;
  base::CopyReleasingSource(WriteRoom(count), buffer, static_cast<std::size_t>(count));
  return count;
}

}  // namespace ss::protocol
