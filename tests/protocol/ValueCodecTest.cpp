/*
 * Checks the codec for single values against fixed byte vectors: each value is a four-byte type
 * word, whose bit 0x4000 marks by reference, followed by a payload that depends on the type.
 * Table-driven cases encode a built value, decode the bytes and re-encode the decoded result,
 * while read-only cases cover encodings only a peer sends and skip the encode step. Other tests
 * use the fixture's FCodec and FContext to follow object ids and proxy lifetimes, several values
 * in one block, and the refusals for types that cannot travel.
 */
#include "protocol/ValueCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CodecFixture.h"

namespace ss::protocol {
namespace {

using namespace com;
using test::CodecFixture;
using ss::testing::Hex;
using ss::testing::TBytes;

// A value of type vt whose raw storage is `bytes` (at most 8).
TVariant Raw(VARTYPE vt, const char* bytes) {
  const TBytes b = Hex(bytes);
  TVariant v;
  // Copies the bytes into the lowest addresses of the union storage; an empty list copies nothing
  // and leaves the storage as constructed.
  if (!b.empty()) std::memcpy(&v.llVal, b.data(), b.size());
  v.vt = vt;
  return v;
}

// By-reference values point at storage that outlives every test.
TVariant ByRefInt7() {
  static LONG seven = 7;
  TVariant v;
  v.plVal = &seven;
  v.vt = VT_I4 | VT_BYREF;
  return v;
}
TVariant ByRefVariant7() {
  static const TVariant seven(std::int32_t{7});
  TVariant v;
  v.pvarVal = const_cast<TVariant*>(&seven);
  v.vt = VT_VARIANT | VT_BYREF;
  return v;
}
TVariant ByRefString() {
  static BSTR text = SysAllocString(u"hi");
  TVariant v;
  v.pbstrVal = &text;
  v.vt = VT_BSTR | VT_BYREF;
  return v;
}
TVariant ByRefBool() {
  static VARIANT_BOOL yes = VARIANT_TRUE;
  TVariant v;
  v.pboolVal = &yes;
  v.vt = VT_BOOL | VT_BYREF;
  return v;
}
// The expected encoding is the type word 0x0E alone, so the scale and digits set here do not
// appear in the bytes.
TVariant Decimal() {
  TVariant v;
  v.decVal.scale = 2;
  v.decVal.Lo64 = 12345;
  v.vt = VT_DECIMAL;
  return v;
}

// decodedType and flags are what the decoder must report; reencoded covers inputs whose
// re-encoding differs, such as by-reference values that come back without the 0x4000 bit.
struct TVectorCase {
  const char* name;
  TVariant (*make)();        // the value (null for reader-only cases)
  const char* bytes;         // the encoding
  VARTYPE decodedType;
  ValueFlags flags;
  const char* reencoded;     // encoding of the decoded value; null: same bytes
};
// A case prints as its name.
void PrintTo(const TVectorCase& c, std::ostream* out) { *out << c.name; }

class ValueCodecTest : public CodecFixture {};

constexpr ValueFlags kPlain{};
// By-reference values decode with {true, false}; a by-reference variant decodes with {true, true}.
constexpr ValueFlags kByRef{true, false};
constexpr ValueFlags kInVariant{true, true};

// Strings travel as a count of UTF-16 units and the units, booleans as two bytes (FF FF for true),
// and a by-reference variant as type word 0x4000 followed by the value it points at.
const TVectorCase kVectors[] = {
    {"Integer5", [] { return TVariant(std::int32_t{5}); }, "03 00 00 00 05 00 00 00", VT_I4, kPlain, nullptr},
    {"True", [] { return TVariant(true); }, "0B 00 00 00 FF FF", VT_BOOL, kPlain, nullptr},
    {"False", [] { return TVariant(false); }, "0B 00 00 00 00 00", VT_BOOL, kPlain, nullptr},
    {"StringAbc", [] { return TVariant(u"abc"); }, "08 00 00 00 03 00 00 00 61 00 62 00 63 00", VT_BSTR, kPlain,
     nullptr},
    {"EmptyString", [] { return TVariant(u""); }, "08 00 00 00 00 00 00 00", VT_BSTR, kPlain, nullptr},
    {"ChineseText", [] { return TVariant(u"服务"); }, "08 00 00 00 02 00 00 00 0D 67 A1 52", VT_BSTR, kPlain, nullptr},
    {"Null", [] { return TVariant::Null(); }, "01 00 00 00", VT_NULL, kPlain, nullptr},
    {"Empty", [] { return TVariant(); }, "00 00 00 00", VT_EMPTY, kPlain, nullptr},
    {"ByRefVariant7", ByRefVariant7, "00 40 00 00 03 00 00 00 07 00 00 00", VT_I4, kInVariant,
     "03 00 00 00 07 00 00 00"},
    {"ByRefInteger7", ByRefInt7, "03 40 00 00 07 00 00 00", VT_I4, kByRef, "03 00 00 00 07 00 00 00"},
    {"ByRefString", ByRefString, "08 40 00 00 02 00 00 00 68 00 69 00", VT_BSTR, kByRef,
     "08 00 00 00 02 00 00 00 68 00 69 00"},
    {"ByRefBool", ByRefBool, "0B 40 00 00 FF FF", VT_BOOL, kByRef, "0B 00 00 00 FF FF"},
    {"Decimal", Decimal, "0E 00 00 00", VT_DECIMAL, kPlain, nullptr},
    {"SmallInt", [] { return Raw(VT_I2, "FE FF"); }, "02 00 00 00 FE FF", VT_I2, kPlain, nullptr},
    {"Single", [] { return Raw(VT_R4, "00 00 C0 3F"); }, "04 00 00 00 00 00 C0 3F", VT_R4, kPlain, nullptr},
    {"Double", [] { return TVariant(1.5); }, "05 00 00 00 00 00 00 00 00 00 F8 3F", VT_R8, kPlain, nullptr},
    {"Currency", [] { return Raw(VT_CY, "10 27 00 00 00 00 00 00"); }, "06 00 00 00 10 27 00 00 00 00 00 00", VT_CY,
     kPlain, nullptr},
    {"Date", [] { return Raw(VT_DATE, "00 00 00 00 00 00 F0 3F"); }, "07 00 00 00 00 00 00 00 00 00 F0 3F", VT_DATE,
     kPlain, nullptr},
    {"Error", [] { return Raw(VT_ERROR, "04 00 02 80"); }, "0A 00 00 00 04 00 02 80", VT_ERROR, kPlain, nullptr},
    {"ShortInt", [] { return Raw(VT_I1, "80"); }, "10 00 00 00 80", VT_I1, kPlain, nullptr},
    {"Byte", [] { return Raw(VT_UI1, "FF"); }, "11 00 00 00 FF", VT_UI1, kPlain, nullptr},
    {"Word", [] { return Raw(VT_UI2, "34 12"); }, "12 00 00 00 34 12", VT_UI2, kPlain, nullptr},
    {"LongWord", [] { return Raw(VT_UI4, "FF FF FF FF"); }, "13 00 00 00 FF FF FF FF", VT_UI4, kPlain, nullptr},
};

// Encodings only a peer sends: what they decode to.
const TVectorCase kReadOnlyVectors[] = {
    {"HighBitsOfTheTypeWordIgnored", nullptr, "03 00 01 80 05 00 00 00", VT_I4, kPlain, "03 00 00 00 05 00 00 00"},
    {"HighBitsOnByRefVariant", nullptr, "00 40 FF 7F 01 00 00 00", VT_NULL, kInVariant, "01 00 00 00"},
    {"ByRefNull", nullptr, "01 40 00 00", VT_NULL, kByRef, "01 00 00 00"},
    {"TypeFifteen", nullptr, "0F 00 00 00", 15, kPlain, nullptr},
};

class ValueVectorTest : public CodecFixture, public ::testing::WithParamInterface<TVectorCase> {
 protected:
  // Decodes, requires the whole input consumed, then re-encodes the result and compares it with
  // reencoded, or with the input when that is null.
  void ExpectDecodes() {
    const TVectorCase& c = GetParam();
    test::TDecoded decoded = Decode(Hex(c.bytes));
    EXPECT_EQ(decoded.Value.vt, c.decodedType);
    EXPECT_EQ(decoded.Flags, c.flags);
    EXPECT_EQ(decoded.Left, 0);
    EXPECT_EQ(test::ToHex(Encode(decoded.Value)), test::ToHex(Hex(c.reencoded ? c.reencoded : c.bytes)));
  }
};
// A separate suite, so read-only cases, whose make is null, never reach EncodesAsSpecified; they
// show the upper two bytes of the type word are ignored and type 15 decodes as itself.
class ReadVectorTest : public ValueVectorTest {};

TEST_P(ValueVectorTest, EncodesAsSpecified) {
  EXPECT_EQ(test::ToHex(Encode(GetParam().make())), test::ToHex(Hex(GetParam().bytes)));
}
TEST_P(ValueVectorTest, DecodesToTheValueAndItsFlags) { ExpectDecodes(); }
TEST_P(ReadVectorTest, DecodesToTheValueAndItsFlags) { ExpectDecodes(); }

const auto kCaseName = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Vectors, ValueVectorTest, ::testing::ValuesIn(kVectors), kCaseName);
INSTANTIATE_TEST_SUITE_P(Vectors, ReadVectorTest, ::testing::ValuesIn(kReadOnlyVectors), kCaseName);

TEST_F(ValueCodecTest, DecodedValuesCarryTheirContent) {
  EXPECT_EQ(Decode(Hex("03 00 00 00 05 00 00 00")).Value.lVal, 5);
  EXPECT_EQ(Decode(Hex("0B 00 00 00 FF FF")).Value.boolVal, VARIANT_TRUE);
  EXPECT_EQ(Decode(Hex("08 00 00 00 03 00 00 00 61 00 62 00 63 00")).Value.ToU16String(), u"abc");
  EXPECT_EQ(Decode(Hex("00 40 00 00 03 00 00 00 07 00 00 00")).Value.lVal, 7);
}

TEST_F(ValueCodecTest, ValuesFollowOneAnotherInAPayload) {
  auto block = TDataBlock::Create();
  FCodec.WriteValue(TVariant(std::int32_t{1}), *block);
  FCodec.WriteValue(TVariant(u"x"), *block);
  FCodec.WriteValue(TVariant::Null(), *block);
  TVariant value;
  FCodec.ReadValue(*block, value);
  EXPECT_EQ(value.lVal, 1);
  FCodec.ReadValue(*block, value);
  EXPECT_EQ(value.ToU16String(), u"x");
  FCodec.ReadValue(*block, value);
  EXPECT_EQ(value.vt, VT_NULL);
}

TEST_F(ValueCodecTest, NegativeStringCountIsTheEmptyStringAndConsumesNothingMore) {
  // A count of FF FF FF FF (-1) yields an empty string, and the 8 bytes of the following integer
  // value stay unread.
  test::TDecoded decoded = Decode(Hex("08 00 00 00 FF FF FF FF 03 00 00 00 05 00 00 00"));
  EXPECT_EQ(decoded.Value.vt, VT_BSTR);
  EXPECT_EQ(decoded.Value.ToU16String(), u"");
  EXPECT_EQ(decoded.Left, 8);
}

TEST_F(ValueCodecTest, StringsKeepEmbeddedZerosAndUnpairedSurrogates) {
  // Three units, 0x0041, 0x0000 and a lone high surrogate 0xD800; none is dropped or replaced, so
  // the length stays 3 and the bytes round-trip.
  const TBytes bytes = Hex("08 00 00 00 03 00 00 00 41 00 00 00 00 D8");
  test::TDecoded decoded = Decode(bytes);
  EXPECT_EQ(SysStringLen(decoded.Value.bstrVal), 3u);
  EXPECT_EQ(Encode(decoded.Value), bytes);
}

TEST_F(ValueCodecTest, WritingOneObjectTwiceAdmitsItTwice) {
  TVariant object = test::NewObjectValue(77);
  // Each write adds a new table entry even for the same object, so the ids are 0 then 1 and both
  // entries hold the one pointer.
  EXPECT_EQ(Encode(object), Hex("09 00 00 00 00 00 00 00"));
  EXPECT_EQ(Encode(object), Hex("09 00 00 00 01 00 00 00"));
  ASSERT_EQ(FContext.Table().size(), 2u);
  EXPECT_EQ(FContext.Table()[0].pdispVal, object.pdispVal);
  EXPECT_EQ(FContext.Table()[1].pdispVal, object.pdispVal);
}

TEST_F(ValueCodecTest, ReadingAnObjectReferenceMakesAProxyForItsId) {
  {
    // Id 0x2A is 42; the proxy lives only as long as decoded, which the count after the block
    // checks.
    test::TDecoded decoded = Decode(Hex("09 00 00 00 2A 00 00 00"));
    ASSERT_EQ(decoded.Value.vt, VT_DISPATCH);
    ASSERT_NE(test::TestObjectOf(decoded.Value), nullptr);
    EXPECT_EQ(test::TestObjectOf(decoded.Value)->Id(), 42);
    EXPECT_EQ(FContext.LiveProxies(), 1);
  }
  EXPECT_EQ(FContext.LiveProxies(), 0);
}

TEST_F(ValueCodecTest, ObjectReferenceWithoutProxiesIsRefused) {
  // From here the reader rejects any object reference, naming its id in the message.
  FContext.StopMakingProxies();
  ExpectRefused<EInterpreterError>(
      Hex("09 00 00 00 2A 00 00 00"),
      "Cannot accept the reference to client object 42: this connection makes no proxies");
}

struct TWriteRefusal {
  const char* name;
  TVariant (*make)();
  const char* message;
};
// A case prints as its name.
void PrintTo(const TWriteRefusal& c, std::ostream* out) { *out << c.name; }

// A by-reference object slot holding null; the refusal comes from type 0x4009 itself.
TVariant ByRefObject() {
  static IDispatch* nothing = nullptr;
  TVariant v;
  v.ppdispVal = &nothing;
  v.vt = VT_DISPATCH | VT_BYREF;
  return v;
}
// A static VARIANT whose pvarVal points at itself, so following the reference never reaches a
// value that is not a variant.
TVariant SelfReferencingVariant() {
  static VARIANT self;
  self.vt = VT_VARIANT | VT_BYREF;
  self.pvarVal = &self;
  TVariant v;
  v.pvarVal = &self;
  v.vt = VT_VARIANT | VT_BYREF;
  return v;
}

// Messages show the full type, by-reference bit included, as four hex digits, e.g. VT_I8 |
// VT_BYREF as 4014; VT_VARIANT is refused unless it is by reference.
const TWriteRefusal kWriteRefusals[] = {
    {"Unknown", [] { return TVariant(static_cast<IUnknown*>(nullptr)); }, "Unsupported variant type: 000D"},
    {"ByRefObject", ByRefObject, "Unsupported variant type: 4009"},
    {"VariantNotByRef", [] { return Raw(VT_VARIANT, ""); }, "Unsupported variant type: 000C"},
    {"Int64", [] { return Raw(VT_I8, "01 00 00 00 00 00 00 00"); }, "Unsupported variant type: 0014"},
    {"ByRefInt64", [] { return Raw(VT_I8 | VT_BYREF, ""); }, "Unsupported variant type: 4014"},
    {"ByRefEmpty", [] { return Raw(VT_EMPTY | VT_BYREF, ""); }, "Unsupported variant type: 4000"},
};

class WriteRefusalTest : public CodecFixture, public ::testing::WithParamInterface<TWriteRefusal> {};

TEST_P(WriteRefusalTest, RaisesUnsupportedVariantType) {
  ExpectWriteRefused<EInterpreterError>(GetParam().make(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Kinds, WriteRefusalTest, ::testing::ValuesIn(kWriteRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ValueCodecTest, CyclicReferenceIsRefusedAtTheNestingLimit) {
  // Following the self-reference stops at the nesting limit with kTooDeeplyNested instead of
  // looping.
  ExpectWriteRefused<EError>(SelfReferencingVariant(), kTooDeeplyNested);
}

}  // namespace
}  // namespace ss::protocol
