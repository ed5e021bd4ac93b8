// Arrays on the wire: packed blocks in the array's storage order, element by
// element with the last dimension varying fastest.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "CodecFixture.h"

namespace ss::protocol {
namespace {

using namespace com;
using ss::testing::Hex;
using ss::testing::TBytes;

// Builds SAFEARRAY-backed variants and reaches into their elements, so each test can fill an
// array, compare its encoding with literal hex and inspect what Decode rebuilt.
class ArrayCodecTest : public test::CodecFixture {
 protected:
  // An array variant of element type t with the bounds {low, high} per
  // dimension, dimension 1 first.
  static TVariant NewArray(VARTYPE t, std::initializer_list<std::pair<LONG, LONG>> dims) {
    std::vector<SAFEARRAYBOUND> bounds;
    // Each pair becomes an element count of high - low + 1 with low as lower bound, so {5, 5}
    // gives one element at index 5 and {0, -1} an empty dimension.
    for (auto [low, high] : dims) bounds.push_back({static_cast<ULONG>(high - low + 1), low});
    SAFEARRAY* array = SafeArrayCreate(t, static_cast<UINT>(bounds.size()), bounds.data());
    EXPECT_NE(array, nullptr);
    TVariant v;
    v.parray = array;
    v.vt = static_cast<VARTYPE>(VT_ARRAY | t);
    return v;
  }
  // Returns the address of one element for reading or writing in place; a by-reference array
  // variant is followed through pparray first.
  static void* Slot(const VARIANT& v, std::initializer_list<LONG> index) {
    SAFEARRAY* array = (v.vt & VT_BYREF) ? *v.pparray : v.parray;
    void* slot = nullptr;
    // The index list goes to SafeArrayPtrOfIndex in the order written; a bad index fails the
    // expectation and leaves slot null.
    EXPECT_EQ(SafeArrayPtrOfIndex(array, std::vector<LONG>(index).data(), &slot), S_OK);
    return slot;
  }
  static LONG& IntAt(const VARIANT& v, std::initializer_list<LONG> index) {
    return *static_cast<LONG*>(Slot(v, index));
  }
  static VARIANT& VariantAt(const VARIANT& v, std::initializer_list<LONG> index) {
    return *static_cast<VARIANT*>(Slot(v, index));
  }
  static BSTR& StringAt(const VARIANT& v, std::initializer_list<LONG> index) {
    return *static_cast<BSTR*>(Slot(v, index));
  }
  // Checks the bounds of dimension dim, counted from 1; it reads parray directly, so it suits only
  // variants that are not by reference.
  static void Bound(const VARIANT& v, UINT dim, LONG low, LONG high) {
    LONG l = 0, h = 0;
    SafeArrayGetLBound(v.parray, dim, &l);
    SafeArrayGetUBound(v.parray, dim, &h);
    EXPECT_EQ(l, low) << "dimension " << dim;
    EXPECT_EQ(h, high) << "dimension " << dim;
  }
};

// Array layout shown here: type word 0x2011 (VT_ARRAY | VT_UI1), dimension count, lower bounds,
// upper bounds, then the packed block's byte length (3) and the three element bytes.
TEST_F(ArrayCodecTest, ByteArrayTravelsAsOnePackedBlock) {
  TVariant bytes = NewArray(VT_UI1, {{0, 2}});
  for (LONG i = 0; i < 3; ++i) *static_cast<BYTE*>(Slot(bytes, {i})) = static_cast<BYTE>(i + 1);
  const TBytes encoding = Hex("11 20 00 00 01 00 00 00 00 00 00 00 02 00 00 00 03 00 00 00 01 02 03");
  EXPECT_EQ(test::ToHex(Encode(bytes)), test::ToHex(encoding));

  test::TDecoded decoded = Decode(encoding);
  ASSERT_EQ(decoded.Value.vt, VT_ARRAY | VT_UI1);
  EXPECT_EQ(decoded.Flags, ValueFlags{});
  Bound(decoded.Value, 1, 0, 2);
  for (LONG i = 0; i < 3; ++i) EXPECT_EQ(*static_cast<BYTE*>(Slot(decoded.Value, {i})), i + 1);
}

// BSTR elements have no block length: each follows the bounds as a complete string value, type
// word 8, a count of UTF-16 units, then the units.
TEST_F(ArrayCodecTest, StringArrayTravelsElementByElement) {
  TVariant strings = NewArray(VT_BSTR, {{0, 1}});
  StringAt(strings, {0}) = SysAllocString(u"ab");
  StringAt(strings, {1}) = SysAllocString(u"c");
  const TBytes encoding = Hex(
      "08 20 00 00 01 00 00 00 00 00 00 00 01 00 00 00"
      " 08 00 00 00 02 00 00 00 61 00 62 00"
      " 08 00 00 00 01 00 00 00 63 00");
  EXPECT_EQ(test::ToHex(Encode(strings)), test::ToHex(encoding));

  test::TDecoded decoded = Decode(encoding);
  ASSERT_EQ(decoded.Value.vt, VT_ARRAY | VT_BSTR);
  EXPECT_EQ(std::u16string(StringAt(decoded.Value, {0})), u"ab");
  EXPECT_EQ(std::u16string(StringAt(decoded.Value, {1})), u"c");
}

// A 2 x 3 array holding 10 * i + j at (i, j): packed, the storage order has
// the first index varying fastest; element by element, the last one does.
TEST_F(ArrayCodecTest, TwoByThreeArrayOrdersDifferBetweenPackedAndElementWise) {
  // Two dimensions, then both lower bounds (0, 0), then both upper bounds (1, 2), not one pair per
  // dimension.
  const char* bounds = "02 00 00 00  00 00 00 00 00 00 00 00  01 00 00 00 02 00 00 00";
  TVariant packed = NewArray(VT_I4, {{0, 1}, {0, 2}});
  TVariant elementWise = NewArray(VT_VARIANT, {{0, 1}, {0, 2}});
  for (LONG i = 0; i <= 1; ++i) {
    for (LONG j = 0; j <= 2; ++j) {
      IntAt(packed, {i, j}) = 10 * i + j;
      // Assigning through TVariant stores each element as VT_I4, which the element-wise encoding
      // writes with type word 3.
      static_cast<TVariant&>(VariantAt(elementWise, {i, j})) = TVariant(std::int32_t{10 * i + j});
    }
  }
  // The packed block length 0x18 is 6 elements x 4 bytes.
  const TBytes packedEncoding = Hex(std::string("03 20 00 00 ") + bounds +
                                    " 18 00 00 00"
                                    " 00 00 00 00 0A 00 00 00 01 00 00 00 0B 00 00 00 02 00 00 00 0C 00 00 00");
  // Element-wise arrays carry no length field; six complete VT_I4 values follow the bounds.
  const TBytes elementEncoding = Hex(std::string("0C 20 00 00 ") + bounds +
                                     " 03 00 00 00 00 00 00 00  03 00 00 00 01 00 00 00  03 00 00 00 02 00 00 00"
                                     " 03 00 00 00 0A 00 00 00  03 00 00 00 0B 00 00 00  03 00 00 00 0C 00 00 00");
  EXPECT_EQ(test::ToHex(Encode(packed)), test::ToHex(packedEncoding));
  EXPECT_EQ(test::ToHex(Encode(elementWise)), test::ToHex(elementEncoding));

  test::TDecoded fromPacked = Decode(packedEncoding);
  test::TDecoded fromElements = Decode(elementEncoding);
  ASSERT_EQ(fromPacked.Value.vt, VT_ARRAY | VT_I4);
  ASSERT_EQ(fromElements.Value.vt, VT_ARRAY | VT_VARIANT);
  for (LONG i = 0; i <= 1; ++i) {
    for (LONG j = 0; j <= 2; ++j) {
      EXPECT_EQ(IntAt(fromPacked.Value, {i, j}), 10 * i + j);
      EXPECT_EQ(VariantAt(fromElements.Value, {i, j}).vt, VT_I4);
      EXPECT_EQ(VariantAt(fromElements.Value, {i, j}).lVal, 10 * i + j);
    }
  }
}

TEST_F(ArrayCodecTest, ByReferenceArrayKeepsItsFlag) {
  TVariant bytes = NewArray(VT_UI1, {{5, 5}});
  TVariant ref;
  ref.pparray = &bytes.parray;
  ref.vt = VT_ARRAY | VT_UI1 | VT_BYREF;
  // Type word 0x6011 adds the by-reference bit 0x4000; the bound is 5..5 and the one element,
  // never set, goes out as 00.
  const TBytes encoding = Hex("11 60 00 00 01 00 00 00 05 00 00 00 05 00 00 00 01 00 00 00 00");
  EXPECT_EQ(Encode(ref), encoding);
  test::TDecoded decoded = Decode(encoding);
  EXPECT_EQ(decoded.Value.vt, VT_ARRAY | VT_UI1);
  // Decoding drops VT_BYREF from the type and reports it through the flags instead.
  EXPECT_EQ(decoded.Flags, (ValueFlags{true, false}));
  Bound(decoded.Value, 1, 5, 5);
}

struct TRoundTrip {
  const char* name;
  const char* bytes;
  VARTYPE type;
};
// A case prints as its name.
void PrintTo(const TRoundTrip& c, std::ostream* out) { *out << c.name; }

// Each decodes and encodes back to the same bytes.
const TRoundTrip kRoundTrips[] = {
    {"NegativeLowBound", "02 20 00 00 01 00 00 00 FF FF FF FF 01 00 00 00 06 00 00 00 01 00 02 00 03 00", VT_ARRAY | VT_I2},
    {"EmptyPackedArray", "11 20 00 00 01 00 00 00 00 00 00 00 FF FF FF FF 00 00 00 00", VT_ARRAY | VT_UI1},
    {"BoolsPackedRaw", "0B 20 00 00 01 00 00 00 00 00 00 00 01 00 00 00 04 00 00 00 FF FF 01 00", VT_ARRAY | VT_BOOL},
    {"ThreeDimensions",
     "11 20 00 00 03 00 00 00 00 00 00 00 01 00 00 00 02 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00"
     " 08 00 00 00 01 02 03 04 05 06 07 08",
     VT_ARRAY | VT_UI1},
    {"ErrorsElementWise",
     "0A 20 00 00 01 00 00 00 00 00 00 00 01 00 00 00 0A 00 00 00 04 00 02 80 0A 00 00 00 00 00 00 00",
     VT_ARRAY | VT_ERROR},
    {"VariantsHoldingArraysAndStrings",
     "0C 20 00 00 01 00 00 00 00 00 00 00 02 00 00 00"
     " 01 00 00 00"
     " 08 00 00 00 01 00 00 00 7A 00"
     " 0C 20 00 00 01 00 00 00 00 00 00 00 00 00 00 00 11 20 00 00 01 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 2A",
     VT_ARRAY | VT_VARIANT},
};

class ArrayRoundTripTest : public ArrayCodecTest, public ::testing::WithParamInterface<TRoundTrip> {};

// Left counts undecoded bytes, so 0 means each case is exactly one value; re-encoding must then
// match byte for byte, including the second bool stored as 0x0001 rather than FF FF.
TEST_P(ArrayRoundTripTest, DecodesAndEncodesBackToTheSameBytes) {
  const TBytes bytes = Hex(GetParam().bytes);
  test::TDecoded decoded = Decode(bytes);
  EXPECT_EQ(decoded.Value.vt, GetParam().type);
  EXPECT_EQ(decoded.Left, 0);
  EXPECT_EQ(test::ToHex(Encode(decoded.Value)), test::ToHex(bytes));
}

INSTANTIATE_TEST_SUITE_P(Arrays, ArrayRoundTripTest, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

// Object elements travel as type word 9 and an id; writing enters each object into the context
// table, and its position there becomes the id, 0 then 1.
TEST_F(ArrayCodecTest, ObjectArraysAdmitEachElementAndReadAsProxies) {
  TVariant objects = NewArray(VT_DISPATCH, {{0, 1}});
  TVariant first = test::NewObjectValue(1);
  TVariant second = test::NewObjectValue(2);
  // The array slot takes its own reference, apart from the one first holds.
  first.pdispVal->AddRef();
  *static_cast<IDispatch**>(Slot(objects, {0})) = first.pdispVal;
  second.pdispVal->AddRef();
  *static_cast<IDispatch**>(Slot(objects, {1})) = second.pdispVal;

  const TBytes encoding = Encode(objects);
  EXPECT_EQ(test::ToHex(encoding), test::ToHex(Hex("09 20 00 00 01 00 00 00 00 00 00 00 01 00 00 00"
                                                   " 09 00 00 00 00 00 00 00 09 00 00 00 01 00 00 00")));
  ASSERT_EQ(FContext.Table().size(), 2u);
  EXPECT_EQ(FContext.Table()[1].pdispVal, second.pdispVal);

  {
    // Decoded inside a scope: both proxies live while decoded exists, and the count after the
    // block shows they go away with it.
    test::TDecoded decoded = Decode(encoding);
    ASSERT_EQ(decoded.Value.vt, VT_ARRAY | VT_DISPATCH);
    auto* proxy = static_cast<test::TTestDispatch*>(*static_cast<IDispatch**>(Slot(decoded.Value, {1})));
    EXPECT_EQ(proxy->Id(), 1);
    EXPECT_EQ(FContext.LiveProxies(), 2);
  }
  EXPECT_EQ(FContext.LiveProxies(), 0);
}

TEST_F(ArrayCodecTest, ElementsAreConvertedToTheArraysElementType) {
  // The element arrives as VT_I4 42 (value 0x2A) and is converted into the array's BSTR type,
  // giving "42".
  test::TDecoded decoded = Decode(Hex("08 20 00 00 01 00 00 00 00 00 00 00 00 00 00 00 03 00 00 00 2A 00 00 00"));
  ASSERT_EQ(decoded.Value.vt, VT_ARRAY | VT_BSTR);
  EXPECT_EQ(std::u16string(StringAt(decoded.Value, {0})), u"42");
}

TEST_F(ArrayCodecTest, ElementThatDoesNotConvertFailsTheValue) {
  auto block = test::BlockWithPayload(
      Hex("0A 20 00 00 01 00 00 00 00 00 00 00 00 00 00 00 08 00 00 00 01 00 00 00 78 00"));
  TVariant value;
  // A string element cannot become VT_ERROR; ReadValue throws and value is left empty rather than
  // holding a partial array.
  EXPECT_THROW(FCodec.ReadValue(*block, value), EVariantError);
  EXPECT_EQ(value.vt, VT_EMPTY);
}

TEST_F(ArrayCodecTest, ElementWiseArrayWithAnEmptyDimensionFailsAtItsFirstElement) {
  // The written array has 2 x 0 elements and the read one declares bounds 0..-1 with nothing
  // after; both fail, while the empty packed array in kRoundTrips decodes.
  ExpectWriteRefused<EError>(NewArray(VT_BSTR, {{0, 1}, {0, -1}}), kArrayIndexError);
  ExpectRefused<EError>(Hex("08 20 00 00 01 00 00 00 00 00 00 00 FF FF FF FF"), kArrayIndexError);
}

TEST_F(ArrayCodecTest, ArraysOfUntransferableElementsAreRefused) {
  ExpectWriteRefused<EInterpreterError>(NewArray(VT_UNKNOWN, {{0, 0}}), "Unsupported variant type: 000D");
  ExpectRefused<EInterpreterError>(
      Hex("0D 20 00 00 01 00 00 00 00 00 00 00 00 00 00 00 0D 00 00 00"), "Unsupported variant type: 000D");
}

// Unknown interfaces never travel, yet an array of them can arrive holding
// object references (each converted from its proxy); it cannot go back.
TEST_F(ArrayCodecTest, ArrayOfUnknownHoldingAnObjectIsReadButNotWritten) {
  // Element type 0x0D with one VT_DISPATCH element, id 5, is accepted and makes one proxy, yet
  // writing it back meets the same refusal as a built array.
  test::TDecoded decoded =
      Decode(Hex("0D 20 00 00 01 00 00 00 00 00 00 00 00 00 00 00 09 00 00 00 05 00 00 00"));
  ASSERT_EQ(decoded.Value.vt, VT_ARRAY | VT_UNKNOWN);
  EXPECT_EQ(FContext.LiveProxies(), 1);
  ExpectWriteRefused<EInterpreterError>(decoded.Value, "Unsupported variant type: 000D");
}

TEST_F(ArrayCodecTest, ArrayVariantWithoutAnArrayIsRefused) {
  TVariant broken;
  broken.vt = VT_ARRAY | VT_I4;  // parray is null
  ExpectWriteRefused<EError>(broken, kNotAnArray);
  // Resets the type so the variant no longer claims an array while parray is null when it is
  // destroyed.
  broken.vt = VT_EMPTY;
}

}  // namespace
}  // namespace ss::protocol

// ---- A value the caller is done with ----------------------------------------------

namespace ss::protocol {
namespace {

using namespace com;
using ss::testing::TBytes;

class ConsumedValueTest : public test::CodecFixture {
 protected:
  static TVariant Bytes(std::size_t count) {
    // A byte vector from index 0 filled with i * 7 truncated to a byte, e.g. i = 37 gives 259,
    // stored as 3.
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(count));
    void* data = nullptr;
    EXPECT_EQ(SafeArrayAccessData(array, &data), S_OK);
    for (std::size_t i = 0; i < count; ++i) static_cast<std::uint8_t*>(data)[i] = static_cast<std::uint8_t>(i * 7);
    SafeArrayUnaccessData(array);
    return TVariant::AdoptArray(array);
  }
  // Writes into a fresh block so the payload holds this one value; value is non-const because the
  // write empties it.
  TBytes EncodeConsumed(TVariant& value) {
    auto block = TDataBlock::Create();
    FCodec.WriteConsumedValue(value, *block);
    return ss::testing::PayloadOf(*block);
  }
};

TEST_F(ConsumedValueTest, WritesWhatWriteValueWritesAndLeavesTheValueEmpty) {
  // Sizes below, at and well above kReleasingBytes; each must match the plain encoding of an
  // identical array built separately, since the consumed one is emptied.
  const std::size_t sizes[] = {16, TValueCodec::kReleasingBytes, TValueCodec::kReleasingBytes * 3 + 5};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const TBytes expected = Encode(Bytes(size));
    TVariant value = Bytes(size);
    EXPECT_EQ(EncodeConsumed(value), expected);
    EXPECT_EQ(value.vt, VT_EMPTY);
  }
  // A non-array value goes through the same consumed path and is emptied too.
  TVariant text(u"not an array");
  EXPECT_EQ(EncodeConsumed(text), Encode(TVariant(u"not an array")));
  EXPECT_EQ(text.vt, VT_EMPTY);
}

}  // namespace
}  // namespace ss::protocol
