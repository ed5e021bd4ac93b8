/*
 * Exercises the raw VARIANT functions VariantInit, VariantClear, VariantCopy and VariantCopyInd,
 * plus the type names and element sizes used by messages and arrays. The cases cover deep copies
 * of strings and arrays, interface reference counts, clearing by-reference variants, locked
 * arrays, malformed types, and how far VariantCopyInd follows references. TRaw gives each test a
 * variant that is initialized on construction and cleared when it leaves scope, so whatever a copy
 * leaves in it is freed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CountedFake.h"
#include "platform/com/OleAuto.h"

namespace ss::com {
namespace {

using testing::TFakeObject;

// A raw VARIANT cleared when the test ends.
struct TRaw : VARIANT {
  TRaw() { VariantInit(this); }
  ~TRaw() { VariantClear(this); }
  // Copying is deleted because two TRaw sharing one string, array or interface would each clear
  // it.
  TRaw(const TRaw&) = delete;
  TRaw& operator=(const TRaw&) = delete;
};

// Reads by length so that embedded zeros survive; a null string gives an empty result.
std::u16string Text(const VARIANT& v) { return std::u16string(v.bstrVal, SysStringLen(v.bstrVal)); }

TEST(Variant, InitMakesEmpty) {
  VARIANT v;
  // The junk fill shows that VariantInit does not depend on what was there before.
  std::memset(&v, 0xCD, sizeof v);
  VariantInit(&v);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(VariantClear(&v), S_OK);
}

TEST(Variant, CopyDuplicatesStringsKeepingEmbeddedZeros) {
  TRaw src;
  src.vt = VT_BSTR;
  src.bstrVal = SysAllocStringLen(u"a\0b", 3);
  TRaw dst;
  dst.vt = VT_BSTR;
  dst.bstrVal = SysAllocString(u"old value");  // freed by the copy
  ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
  EXPECT_EQ(dst.vt, VT_BSTR);
  EXPECT_NE(dst.bstrVal, src.bstrVal);
  EXPECT_EQ(Text(dst), std::u16string(u"a\0b", 3));
  EXPECT_EQ(VariantCopy(&dst, &dst), S_OK);
  EXPECT_EQ(Text(dst), std::u16string(u"a\0b", 3));
}

TEST(Variant, CopyAndClearCountInterfaceReferences) {
  TFakeObject object;
  {
    TRaw src;
    src.vt = VT_DISPATCH;
    src.pdispVal = &object;
    // The pointer placed by hand needs a reference of its own, which src gives up when it is
    // cleared at the end of the scope.
    object.AddRef();
    TRaw dst;
    ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
    EXPECT_EQ(object.Refs(), 2u);
    EXPECT_EQ(VariantClear(&dst), S_OK);
    EXPECT_EQ(dst.vt, VT_EMPTY);
    EXPECT_EQ(object.Refs(), 1u);
  }
  EXPECT_EQ(object.Refs(), 0u);
}

TEST(Variant, CopyOfArrayIsDeep) {
  TRaw src;
  src.vt = VT_ARRAY | VT_BSTR;
  src.parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
  const LONG index = 0;
  BSTR s = SysAllocString(u"x");
  ASSERT_EQ(SafeArrayPutElement(src.parray, &index, s), S_OK);
  SysFreeString(s);
  TRaw dst;
  ASSERT_EQ(VariantCopy(&dst, &src), S_OK);
  EXPECT_EQ(dst.vt, VT_ARRAY | VT_BSTR);
  EXPECT_NE(dst.parray, src.parray);
  // The element strings differ too, so the copy reaches inside the array.
  EXPECT_NE(static_cast<BSTR*>(dst.parray->pvData)[0], static_cast<BSTR*>(src.parray->pvData)[0]);
}

TEST(Variant, CopyFromInsideTheDestinationIsSafe) {
  // The source is an element of the array the destination owns.
  TRaw dst;
  dst.vt = VT_ARRAY | VT_VARIANT;
  dst.parray = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  VARIANT* element = static_cast<VARIANT*>(dst.parray->pvData);
  element->vt = VT_BSTR;
  element->bstrVal = SysAllocString(u"inside");
  // The source lives inside the array dst owns. Its value has to be copied out before dst's old
  // contents are freed, or it would be read after being freed.
  ASSERT_EQ(VariantCopy(&dst, element), S_OK);
  EXPECT_EQ(dst.vt, VT_BSTR);
  EXPECT_EQ(Text(dst), u"inside");
}

TEST(Variant, ClearOfReferenceLeavesTheReferent) {
  BSTR s = SysAllocString(u"owned elsewhere");
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BSTR | VT_BYREF;
  ref.pbstrVal = &s;
  // Clearing a by-reference variant only resets it; the string it points to stays with its owner.
  EXPECT_EQ(VariantClear(&ref), S_OK);
  EXPECT_EQ(ref.vt, VT_EMPTY);
  EXPECT_EQ(std::u16string(s), u"owned elsewhere");
  SysFreeString(s);
}

TEST(Variant, LockedArrayIsNotCleared) {
  TRaw v;
  v.vt = VT_ARRAY | VT_I4;
  v.parray = SafeArrayCreateVector(VT_I4, 0, 1);
  ASSERT_EQ(SafeArrayLock(v.parray), S_OK);
  // A locked array makes VariantClear fail and keep vt. VariantCopy into v fails the same way,
  // since v cannot be cleared first.
  EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(v.vt, VT_ARRAY | VT_I4);
  TRaw other;
  EXPECT_EQ(VariantCopy(&v, &other), DISP_E_ARRAYISLOCKED);
  ASSERT_EQ(SafeArrayUnlock(v.parray), S_OK);
}

TEST(Variant, MalformedTypesAreRefused) {
  const VARTYPE bad[] = {15, VT_VOID, VT_HRESULT, VT_VARIANT, VT_EMPTY | VT_BYREF, VT_NULL | VT_BYREF,
                         VT_ARRAY | VT_DECIMAL, VT_ARRAY | VT_EMPTY, 0x1003 /* vector */, 0x8003, 200};
  // Each type is refused by all three functions with DISP_E_BADVARTYPE, and the failed clear
  // leaves vt as it was.
  for (VARTYPE vt : bad) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    TRaw dst;
    EXPECT_EQ(VariantCopy(&dst, &v), DISP_E_BADVARTYPE) << vt;
    EXPECT_EQ(VariantCopyInd(&dst, &v), DISP_E_BADVARTYPE) << vt;
    EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE) << vt;
    EXPECT_EQ(v.vt, vt);
  }
}

TEST(Variant, CopyIndReadsThroughReferences) {
  LONG number = 7;
  BSTR text = SysAllocString(u"seven");
  DECIMAL dec{};
  dec.scale = 1;
  dec.Lo64 = 75;
  TFakeObject object;
  // This plain pointer holds no reference of its own. The count after the copy therefore shows
  // only the one VariantCopyInd added.
  IDispatch* dispatch = &object;
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 3);
  VARIANT inner;
  VariantInit(&inner);
  inner.vt = VT_R8;
  inner.dblVal = 2.5;

  VARIANT ref;
  VariantInit(&ref);
  TRaw out;

  ref.vt = VT_I4 | VT_BYREF;
  ref.plVal = &number;
  ASSERT_EQ(VariantCopyInd(&out, &ref), S_OK);
  EXPECT_EQ(out.vt, VT_I4);
  EXPECT_EQ(out.lVal, 7);

  ref.vt = VT_BSTR | VT_BYREF;
  ref.pbstrVal = &text;
  ASSERT_EQ(VariantCopyInd(&out, &ref), S_OK);
  EXPECT_EQ(out.vt, VT_BSTR);
  EXPECT_NE(out.bstrVal, text);
  EXPECT_EQ(Text(out), u"seven");

  ref.vt = VT_DECIMAL | VT_BYREF;
  ref.pdecVal = &dec;
  ASSERT_EQ(VariantCopyInd(&out, &ref), S_OK);
  EXPECT_EQ(out.vt, VT_DECIMAL);
  EXPECT_EQ(out.decVal.Lo64, 75u);
  EXPECT_EQ(out.decVal.scale, 1);

  ref.vt = VT_DISPATCH | VT_BYREF;
  ref.ppdispVal = &dispatch;
  ASSERT_EQ(VariantCopyInd(&out, &ref), S_OK);
  EXPECT_EQ(out.vt, VT_DISPATCH);
  EXPECT_EQ(object.Refs(), 1u);
  VariantClear(&out);
  EXPECT_EQ(object.Refs(), 0u);

  ref.vt = VT_ARRAY | VT_UI1 | VT_BYREF;
  ref.pparray = &array;
  ASSERT_EQ(VariantCopyInd(&out, &ref), S_OK);
  EXPECT_EQ(out.vt, VT_ARRAY | VT_UI1);
  // The array is copied, so out and array are freed separately.
  EXPECT_NE(out.parray, array);

  ref.vt = VT_VARIANT | VT_BYREF;
  ref.pvarVal = &inner;
  ASSERT_EQ(VariantCopyInd(&out, &ref), S_OK);
  EXPECT_EQ(out.vt, VT_R8);
  EXPECT_EQ(out.dblVal, 2.5);

  // A reference in place is replaced by its value.
  VARIANT self;
  VariantInit(&self);
  self.vt = VT_BSTR | VT_BYREF;
  self.pbstrVal = &text;
  ASSERT_EQ(VariantCopyInd(&self, &self), S_OK);
  EXPECT_EQ(self.vt, VT_BSTR);
  EXPECT_NE(self.bstrVal, text);
  VariantClear(&self);

  SysFreeString(text);
  SafeArrayDestroy(array);
}

TEST(Variant, CopyIndFollowsOneReferenceAndRefusesChains) {
  VARIANT innermost;
  VariantInit(&innermost);
  innermost.vt = VT_I4;
  VARIANT middle;
  VariantInit(&middle);
  middle.vt = VT_VARIANT | VT_BYREF;
  middle.pvarVal = &innermost;
  VARIANT outer;
  VariantInit(&outer);
  outer.vt = VT_VARIANT | VT_BYREF;
  outer.pvarVal = &middle;
  TRaw out;
  // A variant reference to a variant that is itself a variant reference is refused and leaves out
  // Empty. Only one level of VT_VARIANT reference is followed.
  EXPECT_EQ(VariantCopyInd(&out, &outer), E_INVALIDARG);
  EXPECT_EQ(out.vt, VT_EMPTY);

  VARIANT null;
  VariantInit(&null);
  null.vt = VT_I4 | VT_BYREF;
  EXPECT_EQ(VariantCopyInd(&out, &null), E_INVALIDARG);

  // A variant reference to a malformed variant.
  VARIANT malformed;
  VariantInit(&malformed);
  malformed.vt = VT_EMPTY | VT_BYREF;
  outer.pvarVal = &malformed;
  // The target's own type is checked, so a malformed variant behind the reference gives
  // DISP_E_BADVARTYPE.
  EXPECT_EQ(VariantCopyInd(&out, &outer), DISP_E_BADVARTYPE);

  // A variant reference to a plain reference is read through both.
  LONG number = 9;
  middle.vt = VT_I4 | VT_BYREF;
  middle.plVal = &number;
  outer.pvarVal = &middle;
  ASSERT_EQ(VariantCopyInd(&out, &outer), S_OK);
  EXPECT_EQ(out.vt, VT_I4);
  EXPECT_EQ(out.lVal, 9);
}

TEST(VarTypeName, ReadableNamesForMessages) {
  const struct {
    VARTYPE Vt;
    const char* Name;
  } cases[] = {
      {VT_EMPTY, "Empty"}, {VT_NULL, "Null"}, {VT_I2, "Smallint"}, {VT_I4, "Integer"}, {VT_R4, "Single"},
      {VT_R8, "Double"}, {VT_CY, "Currency"}, {VT_DATE, "Date"}, {VT_BSTR, "OleStr"}, {VT_DISPATCH, "Dispatch"},
      {VT_ERROR, "Error"}, {VT_BOOL, "Boolean"}, {VT_VARIANT, "Variant"}, {VT_UNKNOWN, "Unknown"},
      {VT_DECIMAL, "Decimal"}, {VT_I1, "ShortInt"}, {VT_UI1, "Byte"}, {VT_UI2, "Word"}, {VT_UI4, "LongWord"},
      {VT_I8, "Int64"}, {VT_UI8, "UInt64"}, {VT_ARRAY | VT_I4, "Array Integer"},
      {VT_ARRAY | VT_VARIANT, "Array Variant"}, {VT_BYREF | VT_BSTR, "OleStr"},
      {VT_BYREF | VT_ARRAY | VT_UI1, "Array Byte"}, {15, "$000F"}, {0x0FFF, "$0FFF"},
  };
  // By-reference is dropped from names, and arrays get an Array prefix before the element name.
  // Unknown types show as a dollar sign and four hex digits, so 15 becomes $000F.
  for (const auto& c : cases) EXPECT_EQ(VarTypeName(c.Vt), c.Name) << c.Vt;
}

TEST(VarTypeElementSize, ZeroForTypesNoArrayHolds) {
  const VARTYPE invalid[] = {VT_EMPTY, VT_NULL, VT_DECIMAL, 15, VT_INT, VT_UINT, VT_VOID, VT_ARRAY | VT_I4};
  // Zero marks a type no array holds. VT_DECIMAL and VT_INT, which SafeArrayCreate refuses, are
  // among them.
  for (VARTYPE vt : invalid) EXPECT_EQ(VarTypeElementSize(vt), 0u) << vt;
}

}  // namespace
}  // namespace ss::com
