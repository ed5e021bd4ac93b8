/*
 * Tests TDataBlock, a reference-counted object holding one frame: an 8-byte header made of a
 * little-endian 32-bit action word and a 32-bit payload length, followed by the payload. Writes
 * and reads move separate cursors over the payload. Frame memory and the frame stream carry the
 * current payload length in the header. LoadFrame parses an incoming frame: it checks the marker
 * byte and, when asked, the declared length, and a refused frame leaves the block as it was.
 * Further tests cover growth failure, the interfaces the block answers for, its reference count, a
 * stream detached from the block, and the raw order of its interface slots.
 */
#include "protocol/DataBlock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/base/Errors.h"
#include "protocol/IDataIntercept.h"
#include "protocol/ISendDataBlock.h"
#include "protocol/ITransport.h"
#include "protocol/WireFormat.h"
#include "support/Bytes.h"
#include "support/Frames.h"

namespace ss::protocol {
namespace {

using ss::testing::FrameOf;
using ss::testing::Hex;
using ss::testing::PayloadOf;
using ss::testing::TBytes;

// A fresh block for each test. Write expects every byte to be accepted; Read asks for count bytes
// and keeps only as many as ReadBytes returned.
class DataBlockTest : public ::testing::Test {
 protected:
  com::TComPtr<IDataBlock> FBlock = TDataBlock::Create();

  void Write(const TBytes& bytes) {
    EXPECT_EQ(FBlock->WriteBytes(bytes.data(), static_cast<com::LONG>(bytes.size())),
              static_cast<com::LONG>(bytes.size()));
  }
  TBytes Read(com::LONG count) {
    // A negative count gives an empty buffer; ReadBytes then transfers nothing for it.
    TBytes bytes(count > 0 ? count : 0);
    bytes.resize(FBlock->ReadBytes(bytes.data(), count));
    return bytes;
  }
  com::LONG Load(const TBytes& frame, bool checkLength) {
    // checkLength is passed in a 32-bit slot as ToBool32.
    return FBlock->LoadFrame(frame.data(), static_cast<com::LONG>(frame.size()), ToBool32(checkLength));
  }
};

TEST_F(DataBlockTest, NewBlockHoldsAnEmptyFrame) {
  EXPECT_EQ(FBlock->HeaderSize(), 8);
  EXPECT_EQ(FBlock->PayloadSize(), 0);
  EXPECT_TRUE(Read(4).empty());
  EXPECT_EQ(FrameOf(*FBlock).size(), 8u);
}

TEST_F(DataBlockTest, FrameMemoryStampsThePayloadLength) {
  FBlock->SetActionWord(0xDA02);
  Write(Hex("01 02 03 04 05 06 07 08 09 0A 0B 0C"));
  // Action word 0xDA02 is stored as 02 DA 00 00, and the 12 payload bytes give a length of 0C 00
  // 00 00.
  EXPECT_EQ(FrameOf(*FBlock), Hex("02 DA 00 00 0C 00 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C"));
}

TEST_F(DataBlockTest, FrameStreamStampsTheLengthAndRewindsTheBlocksOwnStream) {
  Write(Hex("AA BB CC"));
  TMemoryStream* stream = FBlock->FrameStream();
  // FrameStream returns the block's own stream, rewound to 0. Its size is 8 header bytes plus 3
  // payload bytes, and offset 4 holds the length 3.
  EXPECT_EQ(stream, FBlock->FrameStream());  // the same object, not a copy
  EXPECT_EQ(stream->Position(), 0);
  EXPECT_EQ(stream->Size(), 11);
  EXPECT_EQ(ReadLong(stream->Memory() + 4), 3);
}

TEST_F(DataBlockTest, ResetEmptiesThePayloadButKeepsTheActionWord) {
  FBlock->SetActionWord(0xDB04);
  Write(Hex("01 02 03 04"));
  Read(2);
  FBlock->Reset();
  EXPECT_EQ(FBlock->PayloadSize(), 0);
  EXPECT_EQ(FBlock->GetActionWord(), 0xDB04);
  Write(Hex("09"));
  // Reset moved both cursors back to offset 8, so the read returns only the new 09 and none of the
  // older bytes.
  EXPECT_EQ(Read(4), Hex("09"));  // both cursors were back at 8
}

TEST_F(DataBlockTest, ReadingAndWritingInterleaveWithIndependentCursors) {
  Write(Hex("01 02"));
  // A read stops at the write position: after "01 02" is written and one byte read, Read(10) later
  // returns just the three bytes still unread.
  EXPECT_EQ(Read(1), Hex("01"));
  Write(Hex("03 04"));
  EXPECT_EQ(Read(10), Hex("02 03 04"));
  Write(Hex("05"));
  EXPECT_EQ(Read(10), Hex("05"));
  EXPECT_EQ(FBlock->GetActionWord(), 0);  // header operations leave the payload alone
  EXPECT_EQ(PayloadOf(*FBlock), Hex("01 02 03 04 05"));
}

TEST_F(DataBlockTest, NegativeCountsTransferNothing) {
  Write(Hex("01 02"));
  std::uint8_t buffer[4] = {};
  EXPECT_EQ(FBlock->WriteBytes(buffer, -1), 0);
  EXPECT_EQ(FBlock->ReadBytes(buffer, -1), 0);
  EXPECT_EQ(Read(10), Hex("01 02"));
}

// Shrinking to 2 cuts the payload and growing to 5 fills with zeros. The write cursor stays after
// the fourth byte, so FF lands at index 4.
TEST_F(DataBlockTest, SetPayloadSizeKeepsBytesZeroFillsGrowthAndLeavesCursors) {
  Write(Hex("01 02 03 04"));
  FBlock->SetPayloadSize(2);
  EXPECT_EQ(PayloadOf(*FBlock), Hex("01 02"));
  FBlock->SetPayloadSize(5);
  EXPECT_EQ(PayloadOf(*FBlock), Hex("01 02 00 00 00"));
  Write(Hex("FF"));  // the write cursor stayed after the fourth byte
  EXPECT_EQ(PayloadOf(*FBlock), Hex("01 02 00 00 FF"));
}

TEST_F(DataBlockTest, NegativePayloadSizeIsRefused) {
  Write(Hex("01 02"));
  // A negative size raises EError and leaves the payload at 2 bytes.
  EXPECT_THROW(FBlock->SetPayloadSize(-1), EError);
  EXPECT_EQ(FBlock->PayloadSize(), 2);
}

// Grants the block its first allocation and nothing beyond 1 KiB.
void* SmallHeap(void* memory, std::size_t size) { return size > 1024 ? nullptr : std::realloc(memory, size); }

// SmallHeap is passed to Create as the block's allocator. The 4096-byte write needs more than 1
// KiB, so the allocator returns null and the block raises this message.
TEST(DataBlock, GrowthFailureRaisesAndLeavesTheFrameAsItWas) {
  auto block = TDataBlock::Create(SmallHeap);
  block->WriteBytes("abc", 3);
  std::string big(4096, 'x');
  try {
    block->WriteBytes(big.data(), static_cast<com::LONG>(big.size()));
    FAIL() << "the frame grew past the heap";
  } catch (const EError& e) {
    EXPECT_STREQ(e.what(), "Out of memory while expanding memory stream");
  }
  EXPECT_THROW(block->SetPayloadSize(4096), EError);
  EXPECT_EQ(block->PayloadSize(), 3);
  // After the failed growth the write cursor is still after "abc", so "d" is appended at offset 3,
  // giving 61 62 63 64.
  block->WriteBytes("d", 1);  // the write cursor did not move either
  EXPECT_EQ(PayloadOf(*block), Hex("61 62 63 64"));
}

// result, actionWord and payload are checked only when accepted is true.
struct TLoadCase {
  const char* name;
  const char* frame;
  bool checkLength;
  bool accepted;
  com::LONG result;       // when accepted
  com::LONG actionWord;   // when accepted
  const char* payload;    // when accepted
};
// A case prints as its name.
void PrintTo(const TLoadCase& c, std::ostream* out) { *out << c.name; }

class LoadFrameTest : public DataBlockTest, public ::testing::WithParamInterface<TLoadCase> {};

// The block is preloaded with action word 0xDA05 and byte EE. A refused frame must raise a plain
// EError with "Invalid data packet", never ESocketConnectionError.
TEST_P(LoadFrameTest, AcceptsOrRefusesTheFrame) {
  const TLoadCase& c = GetParam();
  FBlock->SetActionWord(0xDA05);
  Write(Hex("EE"));
  if (!c.accepted) {
    try {
      Load(Hex(c.frame), c.checkLength);
      FAIL() << "frame accepted";
    } catch (const ESocketConnectionError&) {
      FAIL() << "a refused frame is a general error, not a socket error";
    } catch (const EError& e) {
      EXPECT_STREQ(e.what(), "Invalid data packet");
    }
    return;
  }
  // Clears the preloaded byte so that the payload compared below is only what the frame brought.
  FBlock->Reset();
  EXPECT_EQ(Load(Hex(c.frame), c.checkLength), c.result);
  EXPECT_EQ(FBlock->GetActionWord(), c.actionWord);
  EXPECT_EQ(PayloadOf(*FBlock), Hex(c.payload));
}

// Fewer than 8 bytes is refused whether or not the length is checked. The second byte must be DA
// or DB. Without the check, a declared 13 with 12 bytes present returns 13 and keeps the 12 bytes.
// The high 16 bits pass the marker check and stay in the action word, so 02 DA 01 00 reads as
// 0x0001DA02.
const TLoadCase kLoadCases[] = {
    {"SevenBytes", "02 DA 00 00 00 00 00", true, false, 0, 0, ""},
    {"SevenBytesUnchecked", "02 DA 00 00 00 00 00", false, false, 0, 0, ""},
    {"MarkerCC", "02 CC 00 00 00 00 00 00", true, false, 0, 0, ""},
    {"MarkerZero", "02 00 00 00 00 00 00 00", false, false, 0, 0, ""},
    {"DeclaresThirteenOfTwelve", "02 DA 00 00 0D 00 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C", true, false, 0, 0, ""},
    {"DeclaresThirteenOfTwelveUnchecked", "02 DA 00 00 0D 00 00 00 01 02 03 04 05 06 07 08 09 0A 0B 0C", false, true,
     13, 0xDA02, "01 02 03 04 05 06 07 08 09 0A 0B 0C"},
    {"HeaderOnly", "04 DB 00 00 00 00 00 00", true, true, 0, 0xDB04, ""},
    {"HeaderOnlyDeclaringMoreUnchecked", "04 DB 00 00 05 00 00 00", false, true, 5, 0xDB04, ""},
    {"CallWithPayload", "10 DA 00 00 02 00 00 00 AB CD", true, true, 2, 0xDA10, "AB CD"},
    {"HighBitsIgnored", "02 DA 01 00 00 00 00 00", true, true, 0, 0x0001DA02, ""},
    {"AllHighBitsIgnored", "02 DB FF FF 00 00 00 00", true, true, 0, static_cast<com::LONG>(0xFFFFDB02), ""},
};

// Each instance is reported under its case name, for example
// Frames/LoadFrameTest.AcceptsOrRefusesTheFrame/MarkerCC.
INSTANTIATE_TEST_SUITE_P(Frames, LoadFrameTest, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DataBlockTest, RefusedFrameLeavesTheBlockAsItWas) {
  FBlock->SetActionWord(0xDA05);
  Write(Hex("EE"));
  // The first frame is too short and the second has marker CC; after both refusals the action word
  // and the payload are unchanged.
  EXPECT_THROW(Load(Hex("02 DA 00 00 00 00 00"), true), EError);
  EXPECT_THROW(Load(Hex("02 CC 00 00 00 00 00 00"), true), EError);
  EXPECT_EQ(FBlock->GetActionWord(), 0xDA05);
  EXPECT_EQ(PayloadOf(*FBlock), Hex("EE"));
}

// Only the low byte of checkLength counts. 0x101 has low byte 1, so the length is checked and 5
// declared against 1 present is refused. 0x100 has low byte 0, so the frame is accepted and 5 is
// returned.
TEST_F(DataBlockTest, CheckLengthTakesTheLowByteOfItsSlot) {
  const TBytes frame = Hex("02 DA 00 00 05 00 00 00 01");
  EXPECT_THROW(FBlock->LoadFrame(frame.data(), 9, 0x101), EError);
  FBlock->Reset();
  EXPECT_EQ(FBlock->LoadFrame(frame.data(), 9, 0x100), 5);
}

// Bits 8 to 15 must be DA or DB, and higher bits are ignored. 0x00DA has DA in the wrong byte, so
// it is refused.
TEST(Marker, AcceptsCallAndReplyMarkersOnly) {
  EXPECT_NO_THROW(CheckMarker(0xDA02));
  EXPECT_NO_THROW(CheckMarker(0xDB01));
  EXPECT_NO_THROW(CheckMarker(0x0001DA02));
  EXPECT_THROW(CheckMarker(0xDC02), EError);
  EXPECT_THROW(CheckMarker(0x00DA), EError);
}

// A successful QueryInterface adds a reference, which each Release gives back. Any other interface
// gives E_NOINTERFACE and nulls the out pointer, and a null out pointer gives E_POINTER.
TEST(DataBlock, AnswersForItsTwoInterfacesOnly) {
  auto block = TDataBlock::Create();
  void* found = nullptr;
  ASSERT_EQ(block->QueryInterface(IID_IDataBlock, &found), com::S_OK);
  EXPECT_EQ(found, block.Get());
  static_cast<IDataBlock*>(found)->Release();
  ASSERT_EQ(block->QueryInterface(com::IID_IUnknown, &found), com::S_OK);
  static_cast<IDataBlock*>(found)->Release();
  for (const com::IID& other : {com::IID_IDispatch, IID_ITransport, IID_ISendDataBlock, IID_IDataIntercept}) {
    EXPECT_EQ(block->QueryInterface(other, &found), com::E_NOINTERFACE);
    EXPECT_EQ(found, nullptr);
  }
  EXPECT_EQ(block->QueryInterface(IID_IDataBlock, nullptr), com::E_POINTER);
}

// Create hands back one reference, held by the TComPtr, so AddRef reports 2 and Release returns to
// 1.
TEST(DataBlock, CountsReferencesFromOne) {
  auto block = TDataBlock::Create();
  EXPECT_EQ(block->AddRef(), 2u);
  EXPECT_EQ(block->Release(), 1u);
}

// After DetachStream the stream belongs to the unique_ptr and stays valid once the block is gone:
// 11 bytes, with the payload at offset 8.
TEST(DataBlock, DetachedStreamOutlivesTheBlock) {
  auto block = TDataBlock::Create();
  block->WriteBytes("xyz", 3);
  std::unique_ptr<TMemoryStream> stream(block->FrameStream());
  block->DetachStream();
  block = nullptr;
  ASSERT_EQ(stream->Size(), 11);
  EXPECT_EQ(std::memcmp(stream->Memory() + 8, "xyz", 3), 0);
}

// The interface table as a module built without our headers lays it out:
// a pointer to a table of functions taking the object first.
struct TDataBlockTable {
  // Each slot takes the object as its first argument, in the same order as IDataBlock's virtual
  // methods; a reordered interface would make these calls land on the wrong method.
  com::HRESULT (*QueryInterface)(void* self, const com::IID* iid, void** object);
  com::ULONG (*AddRef)(void* self);
  com::ULONG (*Release)(void* self);
  com::LONG (*HeaderSize)(void* self);
  void* (*FrameMemory)(void* self);
  com::LONG (*PayloadSize)(void* self);
  void (*SetPayloadSize)(void* self, com::LONG n);
  void* (*FrameStream)(void* self);
  com::LONG (*GetActionWord)(void* self);
  void (*SetActionWord)(void* self, com::LONG word);
  void (*Reset)(void* self);
  com::LONG (*WriteBytes)(void* self, const void* buffer, com::LONG count);
  com::LONG (*ReadBytes)(void* self, void* buffer, com::LONG count);
  void (*DetachStream)(void* self);
  // checkLength travels as a 32-bit integer, matching ToBool32 at the interface.
  com::LONG (*LoadFrame)(void* self, const void* data, com::LONG length, std::int32_t checkLength);
};

TEST(DataBlock, SlotOrderIsWhatAnOutsideModuleCalls) {
  auto block = TDataBlock::Create();
  void* self = block.Get();
  // Reads the table pointer from the first word of the object.
  const TDataBlockTable& table = **static_cast<TDataBlockTable**>(self);

  EXPECT_EQ(table.AddRef(self), 2u);
  EXPECT_EQ(table.Release(self), 1u);
  EXPECT_EQ(table.HeaderSize(self), 8);
  const TBytes frame = Hex("02 DA 00 00 03 00 00 00 0A 0B 0C");
  // Loads 0A 0B 0C. Reading two bytes leaves 0C, and the write then appends 0D, so the stamped
  // length becomes 4.
  EXPECT_EQ(table.LoadFrame(self, frame.data(), 11, 1), 3);
  EXPECT_EQ(table.GetActionWord(self), 0xDA02);
  EXPECT_EQ(table.PayloadSize(self), 3);
  std::uint8_t two[2];
  EXPECT_EQ(table.ReadBytes(self, two, 2), 2);
  EXPECT_EQ(two[1], 0x0B);
  EXPECT_EQ(table.WriteBytes(self, "\x0D", 1), 1);
  table.SetActionWord(self, 0xDB02);
  const auto* bytes = static_cast<const std::uint8_t*>(table.FrameMemory(self));
  EXPECT_EQ(TBytes(bytes, bytes + 12), Hex("02 DB 00 00 04 00 00 00 0A 0B 0C 0D"));
  table.SetPayloadSize(self, 1);
  // Truncating to one payload byte leaves a frame of 8 + 1 = 9 bytes.
  EXPECT_EQ(static_cast<TMemoryStream*>(table.FrameStream(self))->Size(), 9);
  table.Reset(self);
  EXPECT_EQ(block->PayloadSize(), 0);
  void* found = nullptr;
  EXPECT_EQ(table.QueryInterface(self, &IID_IDataBlock, &found), com::S_OK);
  // Gives back the reference the QueryInterface call added.
  block->Release();
}

// These identities are fixed strings; any change to them fails here.
TEST(InterfaceIdentities, MatchTheirPublishedGuids) {
  EXPECT_EQ(com::GuidToString(IID_IDataBlock), "{CA6564C2-4683-11D1-88D4-00A0248E5091}");
  EXPECT_EQ(com::GuidToString(IID_ISendDataBlock), "{87AD1043-470E-11D1-88D5-00A0248E5091}");
  EXPECT_EQ(com::GuidToString(IID_ITransport), "{CA6564C1-4683-11D1-88D4-00A0248E5091}");
  EXPECT_EQ(com::GuidToString(IID_IDataIntercept), "{B249776B-E429-11D1-AAA4-00C04FA35CFA}");
}

}  // namespace
}  // namespace ss::protocol
