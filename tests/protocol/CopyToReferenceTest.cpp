// CopyToReference: values that came back for by-reference arguments, stored
// into typed references (which keep their type) and into variants (which
// take the value's).
#include "protocol/CopyToReference.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/base/Errors.h"
#include "platform/com/Variant.h"
#include "support/TestObjects.h"

namespace ss::protocol::test {
namespace {

using namespace com;

// Builds a by-reference VARIANT that points at the caller's storage without owning it, so the
// storage must outlive the variant. The helper does not check that T matches base.
template <class T>
VARIANT RefTo(VARTYPE base, T& storage) {
  VARIANT v{};
  v.vt = static_cast<VARTYPE>(base | VT_BYREF);
  v.byref = &storage;
  return v;
}

// Builds a one-dimensional VT_I4 array with lower bound 0 and one element per value, filled at
// index 0, 1, 2 and so on. The array is handed to the returned TVariant.
TVariant IntArray(std::initializer_list<LONG> values) {
  SAFEARRAYBOUND bound{static_cast<ULONG>(values.size()), 0};
  SAFEARRAY* array = SafeArrayCreate(VT_I4, 1, &bound);
  LONG i = 0;
  for (LONG value : values) {
    SafeArrayPutElement(array, &i, &value);
    ++i;
  }
  return TVariant::AdoptArray(array);
}

// Reads the element at index i; value starts at 0.
LONG Element(SAFEARRAY* array, LONG i) {
  LONG value = 0;
  SafeArrayGetElement(array, &i, &value);
  return value;
}

// ---- Typed references keep their type --------------------------------------

TEST(CopyToReference, ScalarsAreConvertedToTheReferencedType) {
  struct TCase {
    TVariant Value;
    LONG Expected;
  };
  // 2.75 rounds to 3, and true arrives as -1 because VARIANT_TRUE is all bits set.
  const TCase cases[] = {{TVariant(42), 42}, {TVariant(2.75), 3}, {TVariant(u"17"), 17}, {TVariant(true), -1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(VarTypeName(c.Value.vt));
    LONG storage = 0;
    VARIANT target = RefTo(VT_I4, storage);
    CopyToReference(c.Value, target);
    EXPECT_EQ(storage, c.Expected);
    EXPECT_EQ(target.vt, VT_I4 | VT_BYREF);
  }
}

TEST(CopyToReference, ANarrowTargetReceivesOnlyItsOwnBytes) {
  // Guard sits directly after Value, so a write wider than a SHORT would land on it and change
  // 0x5A5A.
  struct {
    SHORT Value = 0;
    SHORT Guard = 0x5A5A;
  } storage;
  VARIANT target = RefTo(VT_I2, storage.Value);
  CopyToReference(TVariant(1234), target);
  EXPECT_EQ(storage.Value, 1234);
  EXPECT_EQ(storage.Guard, 0x5A5A) << "a 4-byte value must not spill past a 2-byte target";
  // 100000 is above the SHORT maximum of 32767, so the conversion throws before anything is stored
  // and Value keeps 1234.
  EXPECT_THROW(CopyToReference(TVariant(100000), target), EVariantError) << "out of range for the target";
  EXPECT_EQ(storage.Value, 1234);
}

TEST(CopyToReference, AValueThatDoesNotConvertChangesNothing) {
  LONG storage = 5;
  VARIANT target = RefTo(VT_I4, storage);
  // "many" does not parse as a number, so the conversion fails before the store.
  EXPECT_THROW(CopyToReference(TVariant(u"many"), target), EVariantError);
  EXPECT_EQ(storage, 5);
  EXPECT_EQ(target.vt, VT_I4 | VT_BYREF);
}

TEST(CopyToReference, EmptyAndNullLeaveATypedReferenceAlone) {
  // Both Empty and Null are skipped for a typed reference, so the storage and the tag stay as they
  // were.
  for (const TVariant& value : {TVariant(), TVariant::Null()}) {
    LONG storage = 5;
    VARIANT target = RefTo(VT_I4, storage);
    CopyToReference(value, target);
    EXPECT_EQ(storage, 5);
    EXPECT_EQ(target.vt, VT_I4 | VT_BYREF);
  }
}

// The BSTR is replaced through the reference, so `text` ends up pointing at the new string; that
// string is freed at the end.
TEST(CopyToReference, AReferencedStringIsReallocatedInPlace) {
  BSTR text = SysAllocString(u"old");
  VARIANT target = RefTo(VT_BSTR, text);
  CopyToReference(TVariant(u"a longer new text"), target);
  EXPECT_EQ(std::u16string(text), u"a longer new text");
  CopyToReference(TVariant(12), target);
  EXPECT_EQ(std::u16string(text), u"12") << "other values arrive as their text";
  EXPECT_EQ(target.vt, VT_BSTR | VT_BYREF);
  SysFreeString(text);
}

TEST(CopyToReference, AReferencedArrayIsReplaced) {
  TVariant old = IntArray({1, 2});
  SAFEARRAY* array = old.parray;
  // Without this, the TVariant destructor would destroy the array that `array` and the target
  // still point at.
  old.vt = VT_EMPTY;  // the reference owns it now
  VARIANT target = RefTo(VT_ARRAY | VT_I4, array);
  // The reference is redirected: `array` now holds the new three-element array, so index 2 reads
  // 9.
  CopyToReference(IntArray({7, 8, 9}), target);
  EXPECT_EQ(Element(array, 2), 9);
  // The failed copy leaves the array from the last successful copy in place, and index 0 is still
  // 7.
  EXPECT_THROW(CopyToReference(TVariant(u"no array"), target), EVariantError);
  EXPECT_EQ(Element(array, 0), 7);
  SafeArrayDestroy(array);
}

TEST(CopyToReference, AReferencedObjectIsReplacedWithAReferenceOfItsOwn) {
  // live counts the TTestDispatch objects that are alive. The replacement leaves only object 2,
  // first held by both the replacement and the target, and then by the target alone until the
  // Release at the end.
  std::atomic<int> live{0};
  IDispatch* object = new TTestDispatch(1, &live);
  object->AddRef();
  VARIANT target = RefTo(VT_DISPATCH, object);
  {
    TVariant replacement = NewObjectValue(2, &live);
    CopyToReference(replacement, target);
    EXPECT_EQ(live, 1) << "the old object was released";
  }
  EXPECT_EQ(static_cast<TTestDispatch*>(object)->Id(), 2);
  EXPECT_EQ(live, 1) << "the target holds its own reference";
  object->Release();
  EXPECT_EQ(live, 0);
}

// ---- Variants take the value's type -----------------------------------------

TEST(CopyToReference, AVariantTakesTheValuesTypeAndReleasesWhatItHeld) {
  // Covers a double, a string, Null, Empty and an array; every one must replace the "previous"
  // string held by the variant.
  const TVariant values[] = {TVariant(2.5), TVariant(u"text"), TVariant::Null(), TVariant(), IntArray({4, 5})};
  for (const TVariant& value : values) {
    SCOPED_TRACE(VarTypeName(value.vt));
    TVariant held(u"previous");
    VARIANT target{};
    target.vt = VT_VARIANT | VT_BYREF;
    target.pvarVal = &held;
    CopyToReference(value, target);
    EXPECT_EQ(held.vt, value.vt);
    // Text is compared only for these two types; Null, Empty and the array are checked by their
    // tag alone.
    if (value.vt == VT_BSTR || value.vt == VT_R8) {
      EXPECT_EQ(held.ToUtf8(), value.ToUtf8());
    }
  }
}

TEST(CopyToReference, AVariantHoldingAnotherTypeIsNotOverwrittenByRawBytes) {
  // held is turned into a VT_I2, so storing the 8-byte double must retag it as VT_R8 rather than
  // writing raw bytes into the 2-byte slot.
  TVariant held(static_cast<std::int32_t>(3));
  held = held.ChangeType(VT_I2);
  VARIANT target{};
  target.vt = VT_VARIANT | VT_BYREF;
  target.pvarVal = &held;
  CopyToReference(TVariant(2.5), target);
  EXPECT_EQ(held.vt, VT_R8);
  EXPECT_EQ(held.dblVal, 2.5);
}

// The value is itself a reference; the target receives the string it points at, not the reference.
TEST(CopyToReference, AByReferenceVariantAsTheValueStoresWhatItRefersTo) {
  TVariant inner(u"inside");
  VARIANT value{};
  value.vt = VT_VARIANT | VT_BYREF;
  value.pvarVal = &inner;
  TVariant held;
  VARIANT target{};
  target.vt = VT_VARIANT | VT_BYREF;
  target.pvarVal = &held;
  CopyToReference(value, target);
  EXPECT_EQ(held.ToUtf8(), "inside");
}

TEST(CopyToReference, AVariantReferringToItselfIsRefused) {
  // pvarVal points back at the variant itself; CopyToReference raises EOleSysError instead of
  // following it.
  VARIANT loop{};
  loop.vt = VT_VARIANT | VT_BYREF;
  loop.pvarVal = &loop;
  EXPECT_THROW(CopyToReference(TVariant(1), loop), EOleSysError);
}

}  // namespace
}  // namespace ss::protocol::test
