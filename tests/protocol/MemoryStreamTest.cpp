/*
 * Checks TMemoryStream as a growable byte buffer. Writes extend its size, reads stop at the end,
 * and negative counts move nothing. Bytes that were never written read as zero, and shrinking
 * keeps both the leading bytes and the capacity. A reallocate function passed to the constructor
 * stands in for the heap. SmallHeap refuses anything above 1 KiB, so the tests can see a refused
 * growth raise EError and leave size, position and contents untouched. They also see the stream
 * fall back to the exact size when a larger step is refused. Positions past kMaxSize are out of
 * range.
 */
#include "protocol/MemoryStream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/base/Errors.h"

namespace ss::protocol {
namespace {

// The exact message the stream raises when its reallocate function returns null for a growth.
constexpr const char* kOutOfMemory = "Out of memory while expanding memory stream";

// Refuses every allocation above 1 KiB.
void* SmallHeap(void* memory, std::size_t size) { return size > 1024 ? nullptr : std::realloc(memory, size); }

TEST(MemoryStream, WritesGrowAndReadsStopAtTheEnd) {
  TMemoryStream stream;
  const char text[] = "abcdef";
  EXPECT_EQ(stream.Write(text, 6), 6);
  EXPECT_EQ(stream.Size(), 6);
  stream.SetPosition(2);
  char out[10] = {};
  // Position 2 of 6 bytes leaves 4, so a 10-byte read returns 4. Because out was zero-filled, it
  // still ends in a terminator for EXPECT_STREQ.
  EXPECT_EQ(stream.Read(out, 10), 4);
  EXPECT_STREQ(out, "cdef");
  EXPECT_EQ(stream.Read(out, 10), 0);
  EXPECT_EQ(stream.Read(out, -1), 0);
  EXPECT_EQ(stream.Write(text, -5), 0);
}

TEST(MemoryStream, BytesThatWereNeverWrittenAreZero) {
  TMemoryStream stream;
  stream.SetSize(4);
  // The position may lie past the size. The write at 10 makes the size 11, and the gap from 4 to 9
  // must read as zero.
  stream.SetPosition(10);
  stream.Write("x", 1);
  // Growing from 11 to 16 must zero-fill bytes 11 to 15 as well, so only index 10 holds 'x'.
  stream.SetSize(16);
  ASSERT_EQ(stream.Size(), 16);
  std::vector<std::uint8_t> expected(16, 0);
  expected[10] = 'x';
  EXPECT_EQ(std::memcmp(stream.Memory(), expected.data(), 16), 0);
}

TEST(MemoryStream, ShrinkingKeepsTheFirstBytesAndTheCapacity) {
  TMemoryStream stream;
  stream.Write("abcdef", 6);
  const auto capacity = stream.Capacity();
  stream.SetSize(2);
  EXPECT_EQ(stream.Capacity(), capacity);
  EXPECT_EQ(std::memcmp(stream.Memory(), "ab", 2), 0);
  EXPECT_THROW(stream.SetSize(-1), std::out_of_range);
}

TEST(MemoryStream, RefusedGrowthRaisesAndChangesNothing) {
  TMemoryStream stream(SmallHeap);
  // The 10 bytes fit within SmallHeap's 1 KiB. The 2000-byte write at position 3 needs at least
  // 2003, which is refused.
  stream.Write("0123456789", 10);
  stream.SetPosition(3);
  std::vector<char> big(2000, 'z');

  try {
    stream.Write(big.data(), static_cast<com::LONG>(big.size()));
    FAIL() << "the write grew past the heap";
  } catch (const EError& e) {
    EXPECT_STREQ(e.what(), kOutOfMemory);
  }
  EXPECT_EQ(stream.Size(), 10);
  EXPECT_EQ(stream.Position(), 3);
  EXPECT_EQ(std::memcmp(stream.Memory(), "0123456789", 10), 0);

  EXPECT_THROW(stream.SetSize(5000), EError);
  EXPECT_EQ(stream.Size(), 10);
}

TEST(MemoryStream, FallsBackToTheExactSizeWhenGenerousGrowthIsRefused) {
  TMemoryStream stream(SmallHeap);
  stream.SetSize(700);
  stream.SetSize(1000);  // half again would be 1050, above the heap's limit
  EXPECT_EQ(stream.Size(), 1000);
  // A capacity of exactly 1000 shows that the fallback asked for the requested size rather than
  // the 1050 step.
  EXPECT_EQ(stream.Capacity(), 1000);
}

TEST(MemoryStream, NeverGrowsPastTheFrameLimit) {
  TMemoryStream stream;
  // A position equal to kMaxSize is accepted. Only the write that would go one byte past it fails,
  // and one past kMaxSize is rejected at once.
  stream.SetPosition(TMemoryStream::kMaxSize);
  EXPECT_THROW(stream.Write("x", 1), EError);
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_THROW(stream.SetPosition(TMemoryStream::kMaxSize + 1), std::out_of_range);
}

}  // namespace
}  // namespace ss::protocol
