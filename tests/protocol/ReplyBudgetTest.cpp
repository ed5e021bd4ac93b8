/*
 * Checks TReplyBudget, which counts bytes in use against a limit. Acquire charges at once when the
 * charge fits. Otherwise it waits up to the given time for Release to make room, then throws
 * EError and takes nothing. A charge larger than the whole limit fails without waiting.
 * TMemoryStream::ChargeTo ties a stream to a budget. The stream's capacity above kFreeBytes is
 * then charged, including capacity it held before the charge, and is given back when the stream is
 * destroyed. Growth the budget refuses throws and leaves the stream as it was, and an uncharged
 * stream never asks.
 */
#include "protocol/ReplyBudget.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "platform/base/Errors.h"
#include "protocol/MemoryStream.h"

namespace ss::protocol {
namespace {

using namespace std::chrono_literals;

// The part of a charged stream's capacity the budget never sees. The ChargedStream expectations
// subtract it from the capacity.
constexpr std::int64_t kFree = TReplyBudget::kFreeBytes;
constexpr std::int64_t kMiB = 1024 * 1024;

// Writes count bytes at the stream's end.
void Append(TMemoryStream& stream, std::int64_t count) {
  // Only the byte count matters to the budget, so every byte is the same filler.
  const std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count), 0x5A);
  // Moves to the end first, so successive calls append rather than overwrite.
  stream.SetPosition(stream.Size());
  stream.Write(bytes.data(), static_cast<com::LONG>(count));
}

TEST(ReplyBudget, ChargesWhatFitsAndRefusesTheRestAfterItsWait) {
  // The 50 ms wait bounds how long the refused Acquire below blocks before it throws.
  TReplyBudget budget(10 * kMiB, 50ms);
  budget.Acquire(6 * kMiB);
  budget.Acquire(4 * kMiB);
  EXPECT_EQ(budget.InUse(), 10 * kMiB);
  try {
    budget.Acquire(1);
    FAIL() << "no room was left";
  } catch (const EError& e) {
    EXPECT_NE(std::string(e.what()).find("short of room for large replies"), std::string::npos) << e.what();
  }
  EXPECT_EQ(budget.InUse(), 10 * kMiB);  // the refused charge took nothing
  budget.Release(4 * kMiB);
  budget.Acquire(3 * kMiB);
  // After the release 6 MiB are in use, and 6 plus 3 gives 9 MiB, which is under the 10 MiB limit.
  EXPECT_EQ(budget.InUse(), 9 * kMiB);
}

TEST(ReplyBudget, AReplyLargerThanTheWholeAllowanceFailsAtOnce) {
  TReplyBudget budget(kMiB, 10s);
  EXPECT_THROW(budget.Acquire(2 * kMiB), EError);  // no ten-second wait for room that can never come
  EXPECT_EQ(budget.InUse(), 0);
}

TEST(ReplyBudget, AWaitingReplyTakesTheRoomAnotherGivesBack) {
  TReplyBudget budget(4 * kMiB, 10s);
  budget.Acquire(4 * kMiB);
  auto waiting = std::async(std::launch::async, [&budget] { budget.Acquire(2 * kMiB); });
  // Still pending after 50 ms shows that Acquire blocks while the budget is full rather than
  // failing.
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  budget.Release(4 * kMiB);
  // get() rethrows anything the waiting Acquire threw, so a refusal would fail the test here.
  waiting.get();
  EXPECT_EQ(budget.InUse(), 2 * kMiB);
}

TEST(ReplyBudget, UnlimitedTakesAnything) {
  TReplyBudget budget(TReplyBudget::kUnlimited, 10ms);
  // The charge is 64 GiB, which no finite limit in this file would allow.
  budget.Acquire(std::int64_t{64} << 30);
  // The new limit applies to later charges. With 64 GiB still in use, even one more byte no longer
  // fits under 1 MiB.
  budget.SetLimit(kMiB);
  EXPECT_THROW(budget.Acquire(1), EError);
}

TEST(ChargedStream, SmallBuffersCostNothingLargeOnesTheirCapacityUntilTheyGo) {
  TReplyBudget budget(8 * kMiB, 10ms);
  {
    TMemoryStream stream;
    stream.ChargeTo(&budget);
    Append(stream, kFree);
    EXPECT_EQ(budget.InUse(), 0);
    Append(stream, 3 * kMiB);
    // The charge follows the capacity, not the size, so the stream's growth margin beyond the
    // written bytes counts too.
    EXPECT_EQ(budget.InUse(), stream.Capacity() - kFree);
    EXPECT_GE(stream.Capacity(), stream.Size());
  }
  // Leaving the scope destroyed the stream, which gave its whole charge back.
  EXPECT_EQ(budget.InUse(), 0);
}

TEST(ChargedStream, GrowthPastTheBudgetFailsAndTheStreamKeepsWhatItHad) {
  TReplyBudget budget(2 * kMiB, 10ms);
  TMemoryStream stream;
  Append(stream, kMiB);  // before the charge: counted once the stream is charged
  stream.ChargeTo(&budget);
  EXPECT_EQ(budget.InUse(), stream.Capacity() - kFree);
  const std::int64_t size = stream.Size();
  // Four more MiB on top of 1 MiB passes the 2 MiB limit, so the growth is refused and the size
  // stays as it was.
  EXPECT_THROW(Append(stream, 4 * kMiB), EError);
  EXPECT_EQ(stream.Size(), size);
  EXPECT_EQ(budget.InUse(), stream.Capacity() - kFree);
}

TEST(ChargedStream, AnUnchargedStreamNeverAsks) {
  // A one-byte limit would refuse the 2 MiB below, so an InUse of zero shows the stream never
  // charged.
  TReplyBudget budget(1, 10ms);
  TMemoryStream stream;
  Append(stream, 2 * kMiB);
  EXPECT_EQ(budget.InUse(), 0);
}

}  // namespace
}  // namespace ss::protocol
