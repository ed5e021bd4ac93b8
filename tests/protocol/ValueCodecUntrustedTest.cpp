// The decoder reads bytes from any client: each malformed payload is refused
// with an exception, before anything is allocated for what it claims, and
// leaves nothing behind.
#include <gtest/gtest.h>

#include <string>

#include "CodecFixture.h"

namespace ss::protocol {
namespace {

using namespace com;
using ss::testing::Hex;
using ss::testing::TBytes;
using ss::testing::operator+;

// Helpers that build payloads nested to a chosen depth, so the nesting tests can sit exactly at
// and just past TValueCodec::kMaxNesting without spelling out the bytes by hand.
class UntrustedPayloadTest : public test::CodecFixture {
 protected:
  // count by-reference variant words, then the integer 1.
  static TBytes NestedByRef(int count) { return Repeat(Hex("00 40 00 00"), count) + Hex("03 00 00 00 01 00 00 00"); }
  // count arrays of variants, each holding the next, the innermost holding 1.
  static TBytes NestedArrays(int count) {
    // Each of the count units is 16 bytes and the tail is 8, so NestedArrays(3) is 3 × 16 + 8 = 56
    // bytes; the tail is the same one NestedByRef ends with.
    return Repeat(Hex("0C 20 00 00 01 00 00 00 00 00 00 00 00 00 00 00"), count) + Hex("03 00 00 00 01 00 00 00");
  }
  // Concatenates count copies of unit, and count 0 gives an empty vector. The single reserve lets
  // the loop append without reallocating; NestedByRef(100000) reserves 400000 bytes up front.
  static TBytes Repeat(const TBytes& unit, int count) {
    TBytes bytes;
    bytes.reserve(unit.size() * count);
    for (int i = 0; i < count; ++i) bytes.insert(bytes.end(), unit.begin(), unit.end());
    return bytes;
  }
};

// Chooses which exception a refused case must raise: IsRefusedWithItsMessage maps Interpreter to
// EInterpreterError and General to EError.
enum class TError { General, Interpreter };

// One table row. name becomes the gtest case name, payload is hex text handed to Hex, and message
// is the exact text the refusal must carry.
struct TRefusal {
  const char* name;
  const char* payload;
  TError kind;
  const char* message;
};
// A case prints as its name.
void PrintTo(const TRefusal& c, std::ostream* out) { *out << c.name; }

// Shared by every case that stops because the bytes end early, including cases whose declared
// length alone would exceed the payload.
const char* const kTruncated = "Invalid data packet: a value runs past the end of the payload";
// Shared by every case whose array shape or element type is refused when the array is built.
const char* const kCreate = "Error creating variant or safe array";

// Rows are grouped by the reason for refusal. Names must stay unique and be valid gtest
// identifiers, because the instantiation below uses them as test names.
const TRefusal kRefusals[] = {
    // Running past the end.
    {"NoTypeWord", "", TError::General, kTruncated},
    {"HalfATypeWord", "03 00", TError::General, kTruncated},
    {"IntegerMissingBytes", "03 00 00 00 05 00", TError::General, kTruncated},
    {"DoubleMissingBytes", "05 00 00 00 00 00 00 00", TError::General, kTruncated},
    {"StringCountMissing", "08 00 00 00 03 00", TError::General, kTruncated},
    {"StringShortByOneUnit", "08 00 00 00 03 00 00 00 61 00 62 00", TError::General, kTruncated},
    {"StringShortByOneByte", "08 00 00 00 01 00 00 00 61", TError::General, kTruncated},
    {"StringClaimingTwoGigaUnits", "08 00 00 00 FF FF FF 7F 61 00", TError::General, kTruncated},
    {"ObjectIdMissing", "09 00 00 00", TError::General, kTruncated},
    {"ByRefVariantWithNothingInside", "00 40 00 00", TError::General, kTruncated},
    {"ArrayBoundsMissing", "11 20 00 00 02 00 00 00 00 00 00 00", TError::General, kTruncated},
    {"PackedDataShort", "11 20 00 00 01 00 00 00 00 00 00 00 02 00 00 00 03 00 00 00 01 02", TError::General,
     kTruncated},
    {"PackedClaimingTwoGigabytes", "11 20 00 00 01 00 00 00 00 00 00 00 FE FF FF 7F FF FF FF 7F 00", TError::General,
     kTruncated},
    {"ElementsMoreThanBytesAllow", "08 20 00 00 01 00 00 00 00 00 00 00 63 00 00 00 00 00 00 00", TError::General,
     kTruncated},
    {"VariantArrayClaimingAMillionElements", "0C 20 00 00 01 00 00 00 00 00 00 00 3F 42 0F 00", TError::General,
     kTruncated},
    {"SecondStringElementCut", "08 20 00 00 01 00 00 00 00 00 00 00 01 00 00 00 08 00 00 00 01 00 00 00 61 00 08 00",
     TError::General, kTruncated},
    // Types that cannot travel.
    {"BaseType20", "14 00 00 00 01 00 00 00 00 00 00 00", TError::Interpreter, "Unsupported variant type: 0014"},
    {"BaseType21ByRef", "15 40 00 00", TError::Interpreter, "Unsupported variant type: 0015"},
    {"BaseTypeFFF", "FF 0F 00 00", TError::Interpreter, "Unsupported variant type: 0FFF"},
    {"PlainVariant", "0C 00 00 00 03 00 00 00 01 00 00 00", TError::Interpreter, "Unsupported variant type: 000C"},
    {"ByRefVariantSpeltWithBaseType", "0C 40 00 00 03 00 00 00 01 00 00 00", TError::Interpreter,
     "Unsupported variant type: 000C"},
    {"Unknown", "0D 00 00 00", TError::Interpreter, "Unsupported variant type: 000D"},
    {"ByRefUnknown", "0D 40 00 00", TError::Interpreter, "Unsupported variant type: 000D"},
    {"VectorBit", "03 10 00 00 01 00 00 00", TError::Interpreter, "Unsupported variant type: 1003"},
    {"ReservedBit", "03 80 00 00 01 00 00 00", TError::Interpreter, "Unsupported variant type: 8003"},
    // Array shapes that cannot be created.
    {"NoDimensions", "11 20 00 00 00 00 00 00", TError::General, kCreate},
    {"NegativeDimensions", "11 20 00 00 FF FF FF FF", TError::General, kCreate},
    {"SixtyFiveDimensions", "11 20 00 00 41 00 00 00", TError::General, kCreate},
    {"ArrayOfEmpty", "00 20 00 00 01 00 00 00 00 00 00 00 00 00 00 00", TError::General, kCreate},
    {"ArrayOfNull", "01 20 00 00 01 00 00 00 00 00 00 00 00 00 00 00", TError::General, kCreate},
    {"ArrayOfDecimal", "0E 20 00 00 01 00 00 00 00 00 00 00 00 00 00 00", TError::General, kCreate},
    {"ArrayOfType15", "0F 20 00 00 01 00 00 00 00 00 00 00 00 00 00 00", TError::General, kCreate},
    {"ArrayOfInt64", "14 20 00 00 01 00 00 00 00 00 00 00 00 00 00 00", TError::General, kCreate},
    {"HighTwoBelowLow", "11 20 00 00 01 00 00 00 05 00 00 00 03 00 00 00 00 00 00 00", TError::General, kCreate},
    {"WholeIntegerRange", "11 20 00 00 01 00 00 00 00 00 00 80 FF FF FF 7F 00 00 00 00", TError::General, kCreate},
    {"ProductOver32Bits", "11 20 00 00 02 00 00 00 00 00 00 00 00 00 00 00 FF FF 00 00 FF FF 00 00 00 00 00 00",
     TError::General, kCreate},
    {"ProductJustOver31Bits", "11 20 00 00 02 00 00 00 00 00 00 00 00 00 00 00 FF FF 00 00 FF 7F 00 00 00 00 00 00",
     TError::General, kCreate},
    // Packed byte count that disagrees with the bounds.
    {"PackedCountTooLarge", "11 20 00 00 01 00 00 00 00 00 00 00 02 00 00 00 04 00 00 00 01 02 03 04",
     TError::General, "Invalid data packet: an array of 3 bytes declares 4 bytes of data"},
    {"PackedCountNegative", "03 20 00 00 01 00 00 00 00 00 00 00 00 00 00 00 FC FF FF FF", TError::General,
     "Invalid data packet: an array of 4 bytes declares -4 bytes of data"},
};

// Combines the codec fixture with a TRefusal parameter so each table row runs as a separate test.
class RefusalTest : public UntrustedPayloadTest, public ::testing::WithParamInterface<TRefusal> {};

// The exception type is the only thing that differs between rows here; every row must be refused
// with its exact message.
TEST_P(RefusalTest, IsRefusedWithItsMessage) {
  const TRefusal& c = GetParam();
  if (c.kind == TError::Interpreter) {
    ExpectRefused<EInterpreterError>(Hex(c.payload), c.message);
  } else {
    ExpectRefused<EError>(Hex(c.payload), c.message);
  }
}

// The name generator returns the row's name, so a failure reports e.g.
// Payloads/RefusalTest.IsRefusedWithItsMessage/NoTypeWord rather than an index.
INSTANTIATE_TEST_SUITE_P(Payloads, RefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// kMaxNesting - 1 wrappers is the deepest accepted nesting, and the integer underneath is still
// read through both kinds of wrapper.
TEST_F(UntrustedPayloadTest, NestingUpToTheLimitIsRead) {
  test::TDecoded decoded = Decode(NestedByRef(TValueCodec::kMaxNesting - 1));
  EXPECT_EQ(decoded.Value.vt, VT_I4);
  EXPECT_EQ(decoded.Flags, (ValueFlags{true, true}));
  EXPECT_EQ(Decode(NestedArrays(TValueCodec::kMaxNesting - 1)).Value.vt, VT_ARRAY | VT_VARIANT);
}

// One level past the accepted depth is refused with kTooDeeplyNested for both kinds of nesting.
// The 100000-level payload is complete (400008 bytes), so the depth limit, not truncation, ends
// the read.
TEST_F(UntrustedPayloadTest, NestingPastTheLimitIsRefused) {
  ExpectRefused<EError>(NestedByRef(TValueCodec::kMaxNesting), kTooDeeplyNested);
  ExpectRefused<EError>(NestedArrays(TValueCodec::kMaxNesting), kTooDeeplyNested);
  ExpectRefused<EError>(NestedByRef(100000), kTooDeeplyNested);
}

// After the refusal, LiveProxies() must be back to zero, so an object reference decoded earlier in
// the same payload does not outlive the failed decode.
TEST_F(UntrustedPayloadTest, ProxiesMadeBeforeARefusalAreReleased) {
  // An array of variants: an object reference, then a cut string.
  ExpectRefused<EError>(Hex("0C 20 00 00 01 00 00 00 00 00 00 00 01 00 00 00"
                            " 09 00 00 00 07 00 00 00 08 00 00 00 05 00 00 00 41 00"),
                        kTruncated);
  EXPECT_EQ(FContext.LiveProxies(), 0);
}

// A refused decode followed by a good one on the same fixture; the second must still yield 5, so
// the failure left no state that spoils later reads.
TEST_F(UntrustedPayloadTest, ARefusedValueLeavesTheCodecUsable) {
  ExpectRefused<EError>(Hex("08 00 00 00 09 00 00 00"), kTruncated);
  EXPECT_EQ(Decode(Hex("03 00 00 00 05 00 00 00")).Value.lVal, 5);
}

}  // namespace
}  // namespace ss::protocol
