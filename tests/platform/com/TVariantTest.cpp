/*
 * Checks TVariant, an owning wrapper over VARIANT. The cases cover which type each constructor
 * picks, counted interface references, deep copies, and moves that leave the source Empty. They
 * also cover handing ownership in and out with Adopt, AdoptArray and Detach, the To* conversions
 * with their EVariantError messages, and use from several threads at once. Tests read vt and the
 * union members straight off a TVariant and cast it to VARIANT, so it must keep the VARIANT
 * layout.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "CountedFake.h"
#include "ValueMakers.h"
#include "platform/com/Variant.h"

namespace ss::com {
namespace {

using testing::TFakeObject;

TEST(TVariant, ConstructorsChooseTheType) {
  EXPECT_EQ(TVariant().vt, VT_EMPTY);
  EXPECT_EQ(TVariant::Null().vt, VT_NULL);
  const TVariant i(std::int32_t{-7});
  EXPECT_EQ(i.vt, VT_I4);
  EXPECT_EQ(i.lVal, -7);
  const TVariant b(true);
  EXPECT_EQ(b.vt, VT_BOOL);
  EXPECT_EQ(b.boolVal, VARIANT_TRUE);
  const TVariant d(2.5);
  EXPECT_EQ(d.vt, VT_R8);
  const TVariant s(std::u16string_view(u"a\0b", 3));
  EXPECT_EQ(s.vt, VT_BSTR);
  EXPECT_EQ(SysStringLen(s.bstrVal), 3u);
  // A null character pointer still gives a BSTR variant, and its null string reads as empty.
  const TVariant none(static_cast<const char16_t*>(nullptr));
  EXPECT_EQ(none.vt, VT_BSTR);
  EXPECT_EQ(none.ToU16String(), u"");
  EXPECT_EQ(TVariant::FromUtf8("中文 text").ToU16String(), u"中文 text");
}

TEST(TVariant, HoldsCountedReferences) {
  TFakeObject object;
  {
    TVariant d(static_cast<IDispatch*>(&object));
    EXPECT_EQ(d.vt, VT_DISPATCH);
    TVariant u(static_cast<IUnknown*>(&object));
    EXPECT_EQ(u.vt, VT_UNKNOWN);
    EXPECT_EQ(object.Refs(), 2u);
    // Copying adds a reference; moving hands the existing one over, so the count stays at 3.
    TVariant copy = d;
    EXPECT_EQ(object.Refs(), 3u);
    TVariant moved = std::move(copy);
    EXPECT_EQ(object.Refs(), 3u);
    EXPECT_TRUE(copy.IsEmpty());  // NOLINT(bugprone-use-after-move): moved-from is Empty by contract
  }
  EXPECT_EQ(object.Refs(), 0u);
  // A null interface keeps its type rather than becoming Empty.
  TVariant null(static_cast<IDispatch*>(nullptr));
  EXPECT_EQ(null.vt, VT_DISPATCH);
  EXPECT_EQ(null.pdispVal, nullptr);
}

TEST(TVariant, CopiesAreDeepAndAssignmentFreesTheOld) {
  TVariant a(u"first");
  TVariant b(u"second");
  b = a;
  EXPECT_NE(b.bstrVal, a.bstrVal);
  EXPECT_EQ(b.ToU16String(), u"first");
  TVariant& alias = b;
  b = alias;  // self-assignment keeps the value
  EXPECT_EQ(b.ToU16String(), u"first");
  b = TVariant(std::int32_t{3});
  EXPECT_EQ(b.vt, VT_I4);
  TVariant c(std::move(a));
  EXPECT_TRUE(a.IsEmpty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(c.ToU16String(), u"first");
  const TVariant fromRaw(static_cast<const VARIANT&>(c));
  EXPECT_NE(fromRaw.bstrVal, c.bstrVal);
}

TEST(TVariant, AdoptAndDetachHandOverOwnership) {
  VARIANT raw;
  VariantInit(&raw);
  raw.vt = VT_BSTR;
  raw.bstrVal = SysAllocString(u"owned");
  const BSTR original = raw.bstrVal;
  // Adopt takes the string without copying and empties raw, so only one owner will free it. Detach
  // hands it back the same way, leaving the caller to clear it.
  TVariant adopted = TVariant::Adopt(raw);
  EXPECT_EQ(raw.vt, VT_EMPTY);
  EXPECT_EQ(adopted.bstrVal, original);
  VARIANT back = adopted.Detach();
  EXPECT_TRUE(adopted.IsEmpty());
  EXPECT_EQ(back.bstrVal, original);
  EXPECT_EQ(VariantClear(&back), S_OK);

  SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  // AdoptArray gives vt as VT_ARRAY plus the array's element type, and throws on a null array.
  TVariant holder = TVariant::AdoptArray(array);
  EXPECT_EQ(holder.vt, VT_ARRAY | VT_VARIANT);
  EXPECT_EQ(holder.parray, array);
  EXPECT_THROW(TVariant::AdoptArray(nullptr), EOleSysError);
}

TEST(TVariant, ClearGivesUpALockedArrayWithoutFreeingIt) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, 1);
  ASSERT_EQ(SafeArrayLock(array), S_OK);
  {
    TVariant holder = TVariant::AdoptArray(array);
    // The lock makes the array refuse to be destroyed. Clear still empties the holder, and the
    // array survives for the unlock and destroy below.
    holder.Clear();
    EXPECT_TRUE(holder.IsEmpty());
  }
  ASSERT_EQ(SafeArrayUnlock(array), S_OK);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

TEST(TVariant, ConvertsForOurOwnCode) {
  EXPECT_EQ(TVariant(u"42").ToInt(), 42);
  EXPECT_EQ(TVariant(2.5).ToInt(), 2);
  EXPECT_TRUE(TVariant(u"True").ToBool());
  EXPECT_FALSE(TVariant(std::int32_t{0}).ToBool());
  EXPECT_EQ(TVariant(std::int32_t{3}).ToDouble(), 3.0);
  EXPECT_EQ(TVariant(true).ToU16String(), u"True");  // booleans read as words
  EXPECT_EQ(TVariant(std::int32_t{5}).ToUtf8(), "5");
  EXPECT_EQ(TVariant(u"中文").ToUtf8(), "中文");
  EXPECT_EQ(TVariant(u"中文").ToAnsi(), "\xD6\xD0\xCE\xC4");  // code page 936
  // Currency counts ten-thousandths, so 12345 is 1.2345.
  EXPECT_EQ(testing::Cy(12345).ToDouble(), 1.2345);
}

TEST(TVariant, ConversionErrorsCarryTheirTextAndCode) {
  const struct {
    HRESULT Code;
    VARTYPE From;
    VARTYPE To;
    const char* Text;
  } cases[] = {
      {DISP_E_TYPEMISMATCH, VT_BSTR, VT_I4, "Could not convert variant of type (OleStr) into type (Integer)"},
      {DISP_E_OVERFLOW, VT_R8 | VT_BYREF, VT_I2,
       "Overflow while converting variant of type (Double) into type (Smallint)"},
      {DISP_E_TYPEMISMATCH, VT_ARRAY | VT_UI1, VT_BSTR,
       "Could not convert variant of type (Array Byte) into type (OleStr)"},
      {DISP_E_BADVARTYPE, VT_I4, VT_VARIANT, "Bad variable type."},
      {E_OUTOFMEMORY, VT_I4, VT_BSTR, "Not enough memory resources are available to complete this operation."},
  };
  // Mismatch and overflow name both types as VarTypeName gives them, with by-reference dropped.
  // DISP_E_BADVARTYPE and E_OUTOFMEMORY give a fixed text that names no type.
  for (const auto& c : cases) {
    try {
      RaiseConversionError(c.Code, c.From, c.To);
    } catch (const EVariantError& e) {
      EXPECT_STREQ(e.what(), c.Text);
      EXPECT_EQ(e.ErrorCode(), c.Code);
    }
  }
  EXPECT_THROW(TVariant(u"x").ToInt(), EVariantError);
  EXPECT_THROW(TVariant::Null().ToU16String(), EVariantError);
}

TEST(TVariant, AnArrayOfTVariantIsAnArrayOfVARIANT) {
  // Indexing through a VARIANT pointer only reaches each element if TVariant has exactly the size
  // of VARIANT.
  TVariant values[3] = {TVariant(std::int32_t{1}), TVariant(u"two"), TVariant(3.0)};
  const VARIANT* raw = values;
  EXPECT_EQ(raw[1].vt, VT_BSTR);
  EXPECT_EQ(raw[2].dblVal, 3.0);
}

TEST(TVariant, IndependentValuesOnManyThreads) {
  // Each thread uses its own values; nothing in the value library is shared.
  std::vector<std::thread> threads;
  // Each thread has its own failure counter, so no thread writes another's slot.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 2000; ++i) {
        const TVariant text(TVariant(std::int32_t{i * (t + 1)}).ToU16String());
        if (text.ToInt() != i * (t + 1)) ++failures[t];
        // A whole-day date turned into text and back must come back exactly.
        TVariant date = testing::Date(45293.0 + i).ChangeType(VT_BSTR);
        if (date.ChangeType(VT_DATE).date != 45293.0 + i) ++failures[t];
        SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 2);
        const LONG index = 1;
        // The array receives a copy of text and is then owned by holder. Copying holder copies the
        // whole array, and both are freed at the end of each iteration.
        SafeArrayPutElement(array, &index, &text);
        TVariant holder = TVariant::AdoptArray(array);
        TVariant copy = holder;
        // Day 45000 falls before the 45293 of 2024-01-02, so any current clock reading lies above
        // it.
        if (NowAsOleDate() < 45000) ++failures[t];
      }
    });
  for (auto& thread : threads) thread.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace ss::com
