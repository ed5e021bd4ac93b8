/*
 * Checks the safe array functions: which element types, dimension counts and bounds creation
 * refuses, the order elements take in storage, index checking, locking, and how string, variant
 * and interface elements are copied, counted and freed. The SafeArrayTest fixture owns one array
 * in FArray, created by Make, and destroys it when the test ends. It first undoes any locks so
 * that the destroy can succeed. Tests that destroy the array themselves set FArray to null so it
 * is not destroyed twice. PutText and GetText wrap the copy-in and copy-out of BSTR elements, so
 * the cases deal only in std::u16string.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CountedFake.h"
#include "platform/com/OleAuto.h"

namespace ss::com {
namespace {

using testing::TFakeObject;

// Owns one safe array for a test and offers the verbs the cases use.
class SafeArrayTest : public ::testing::Test {
 protected:
  // Every outstanding lock is undone first, because a locked array refuses SafeArrayDestroy with
  // DISP_E_ARRAYISLOCKED, and a test stopped by a failed ASSERT may leave locks behind.
  ~SafeArrayTest() override {
    if (FArray != nullptr) {
      while (FArray->cLocks > 0) SafeArrayUnlock(FArray);
      EXPECT_EQ(SafeArrayDestroy(FArray), S_OK);
    }
  }

  // Bounds are given first dimension first, each as {element count, lower bound}. A null result
  // fails the test but is still stored and returned.
  SAFEARRAY* Make(VARTYPE vt, std::vector<SAFEARRAYBOUND> bounds) {
    FArray = SafeArrayCreate(vt, static_cast<UINT>(bounds.size()), bounds.data());
    EXPECT_NE(FArray, nullptr);
    return FArray;
  }

  // The element takes its own copy of the string, so the temporary BSTR is freed here whatever the
  // result.
  HRESULT PutText(std::vector<LONG> index, std::u16string_view text) {
    BSTR s = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    const HRESULT hr = SafeArrayPutElement(FArray, index.data(), s);
    SysFreeString(s);
    return hr;
  }

  // SafeArrayGetElement hands back a fresh copy that the caller frees. An element never written
  // comes back as a null BSTR, which reads here as an empty string.
  std::u16string GetText(std::vector<LONG> index) {
    BSTR s = nullptr;
    EXPECT_EQ(SafeArrayGetElement(FArray, index.data(), &s), S_OK);
    std::u16string result(s == nullptr ? u"" : s, SysStringLen(s));
    SysFreeString(s);
    return result;
  }

  SAFEARRAY* FArray = nullptr;
};

TEST(SafeArrayCreate, RefusesWhatCannotExist) {
  const SAFEARRAYBOUND one{1, 0};
  // 65536 elements in each of three dimensions make 2^48 elements, more than a 32-bit count can
  // hold.
  const SAFEARRAYBOUND hugeDims[3] = {{0x10000, 0}, {0x10000, 0}, {0x10000, 0}};
  const SAFEARRAYBOUND tooBig{0x20000000, 0};  // 2 GiB of VT_I4
  // With lower bound 0x7FFFFFFF and 2 elements, the high bound would be 0x7FFFFFFF + 2 - 1 =
  // 0x80000000, one past the largest LONG.
  const SAFEARRAYBOUND highBoundOverflows{2, 0x7FFFFFFF};
  // The smallest LONG as lower bound with zero elements gives a high bound one below it, which
  // LONG cannot hold.
  const SAFEARRAYBOUND lowBoundUnderflows{0, static_cast<LONG>(0x80000000)};
  std::vector<SAFEARRAYBOUND> sixtyFive(65, one);
  const struct {
    const char* Name;
    VARTYPE Vt;
    UINT Dims;
    const SAFEARRAYBOUND* Bounds;
  } cases[] = {
      {"empty element type", VT_EMPTY, 1, &one},
      {"null element type", VT_NULL, 1, &one},
      {"type 15", 15, 1, &one},
      {"decimal", VT_DECIMAL, 1, &one},
      {"int", VT_INT, 1, &one},
      {"void", VT_VOID, 1, &one},
      {"by-reference type", VT_I4 | VT_BYREF, 1, &one},
      {"array type", VT_I4 | VT_ARRAY, 1, &one},
      {"no dimensions", VT_I4, 0, &one},
      {"65 dimensions", VT_I4, 65, sixtyFive.data()},
      {"null bounds", VT_I4, 1, nullptr},
      {"element count overflows", VT_I4, 3, hugeDims},
      {"storage past the limit", VT_I4, 1, &tooBig},
      {"high bound past LONG", VT_I4, 1, &highBoundOverflows},
      {"high bound below LONG", VT_I4, 1, &lowBoundUnderflows},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeArrayCreate(c.Vt, c.Dims, c.Bounds), nullptr) << c.Name;
}

TEST(SafeArrayCreate, AcceptsEveryElementTypeAndSixtyFourDimensions) {
  const VARTYPE types[] = {VT_I2, VT_I4, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BSTR, VT_DISPATCH, VT_ERROR, VT_BOOL,
                           VT_VARIANT, VT_UNKNOWN, VT_I1, VT_UI1, VT_UI2, VT_UI4, VT_I8, VT_UI8};
  // Sizes in bytes, in the order of types. The pointer-held BSTR, IDispatch and IUnknown take 8
  // and a VARIANT takes 24, as on a 64-bit build.
  const UINT sizes[] = {2, 4, 4, 8, 8, 8, 8, 8, 4, 2, 24, 8, 1, 1, 2, 4, 8, 8};
  for (std::size_t i = 0; i < std::size(types); ++i) {
    SAFEARRAY* psa = SafeArrayCreateVector(types[i], -5, 3);
    ASSERT_NE(psa, nullptr) << types[i];
    VARTYPE vt = 0;
    EXPECT_EQ(SafeArrayGetVartype(psa, &vt), S_OK);
    EXPECT_EQ(vt, types[i]);
    EXPECT_EQ(SafeArrayGetElemsize(psa), sizes[i]) << types[i];
    EXPECT_EQ(VarTypeElementSize(types[i]), sizes[i]) << types[i];
    EXPECT_EQ(SafeArrayDataSize(psa), 3u * sizes[i]);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
  }
  // Sixty-three dimensions hold one element at lower bound 7, and the last holds two at -1, so
  // there are 2 elements in all. Index 7 in each one-element dimension and 0 in the last gives
  // offset 0 - (-1) = 1 there. Every earlier dimension has extent 1, so the byte lands at data
  // offset 1.
  std::vector<SAFEARRAYBOUND> bounds(64, SAFEARRAYBOUND{1, 7});
  bounds[63] = {2, -1};
  SAFEARRAY* psa = SafeArrayCreate(VT_UI1, 64, bounds.data());
  ASSERT_NE(psa, nullptr);
  EXPECT_EQ(SafeArrayGetDim(psa), 64u);
  EXPECT_EQ(SafeArrayDataSize(psa), 2u);
  std::vector<LONG> index(64, 7);
  index[63] = 0;
  const BYTE b = 0xAB;
  EXPECT_EQ(SafeArrayPutElement(psa, index.data(), &b), S_OK);
  EXPECT_EQ(static_cast<BYTE*>(psa->pvData)[1], 0xAB);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST_F(SafeArrayTest, FirstIndexVariesFastestInStorage) {
  // Dimension 1 spans 1..2, dimension 2 spans -1..1: a 2 x 3 array.
  Make(VT_I4, {{2, 1}, {3, -1}});
  for (LONG i = 1; i <= 2; ++i)
    for (LONG j = -1; j <= 1; ++j) {
      const LONG index[2] = {i, j};
      const LONG value = 10 * i + (j + 1);  // 10..12, 20..22
      ASSERT_EQ(SafeArrayPutElement(FArray, index, &value), S_OK);
    }
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(FArray, &data), S_OK);
  // Storage runs with the first index fastest: (1,-1), (2,-1), (1,0), (2,0), (1,1), (2,1).
  const LONG expected[6] = {10, 20, 11, 21, 12, 22};
  EXPECT_EQ(std::memcmp(data, expected, sizeof expected), 0);
  EXPECT_EQ(SafeArrayDataSize(FArray), sizeof expected);
  EXPECT_EQ(SafeArrayUnaccessData(FArray), S_OK);

  // The offset of (2, 0) is (2 - 1) + (0 - (-1)) * 2 = 3 elements, and the slot holds 10 * 2 + 1 =
  // 21.
  const LONG index[2] = {2, 0};
  void* slot = nullptr;
  ASSERT_EQ(SafeArrayPtrOfIndex(FArray, index, &slot), S_OK);
  EXPECT_EQ(static_cast<LONG*>(slot) - static_cast<LONG*>(FArray->pvData), 3);
  LONG value = 0;
  EXPECT_EQ(SafeArrayGetElement(FArray, index, &value), S_OK);
  EXPECT_EQ(value, 21);
}

TEST_F(SafeArrayTest, BoundsAndIndexErrors) {
  Make(VT_I2, {{2, 1}, {3, -1}});
  LONG bound = 0;
  EXPECT_EQ(SafeArrayGetLBound(FArray, 1, &bound), S_OK);
  EXPECT_EQ(bound, 1);
  EXPECT_EQ(SafeArrayGetUBound(FArray, 1, &bound), S_OK);
  EXPECT_EQ(bound, 2);
  EXPECT_EQ(SafeArrayGetLBound(FArray, 2, &bound), S_OK);
  EXPECT_EQ(bound, -1);
  EXPECT_EQ(SafeArrayGetUBound(FArray, 2, &bound), S_OK);
  EXPECT_EQ(bound, 1);
  EXPECT_EQ(SafeArrayGetLBound(FArray, 0, &bound), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetUBound(FArray, 3, &bound), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &bound), E_INVALIDARG);

  // Each pair misses one bound of one dimension. The smallest and largest LONG check that extreme
  // indexes are refused as well.
  const LONG outside[][2] = {{0, 0}, {3, 0}, {1, -2}, {1, 2}, {static_cast<LONG>(0x80000000), 0}, {1, 0x7FFFFFFF}};
  SHORT value = 5;
  void* slot = nullptr;
  for (const auto& index : outside) {
    EXPECT_EQ(SafeArrayPutElement(FArray, index, &value), DISP_E_BADINDEX) << index[0] << "," << index[1];
    EXPECT_EQ(SafeArrayGetElement(FArray, index, &value), DISP_E_BADINDEX) << index[0] << "," << index[1];
    EXPECT_EQ(SafeArrayPtrOfIndex(FArray, index, &slot), DISP_E_BADINDEX) << index[0] << "," << index[1];
  }
  EXPECT_EQ(value, 5);
}

TEST(SafeArrayEmpty, ZeroElementsHaveNoValidIndex) {
  SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, 0);
  ASSERT_NE(psa, nullptr);
  LONG bound = 0;
  EXPECT_EQ(SafeArrayGetUBound(psa, 1, &bound), S_OK);
  // The high bound is lower bound + count - 1 = 0 + 0 - 1 = -1.
  EXPECT_EQ(bound, -1);
  EXPECT_EQ(SafeArrayDataSize(psa), 0u);
  EXPECT_NE(psa->pvData, nullptr);
  const LONG index = 0;
  BSTR s = nullptr;
  EXPECT_EQ(SafeArrayGetElement(psa, &index, &s), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST_F(SafeArrayTest, LockedArrayIsNotDestroyed) {
  Make(VT_UI1, {{4, 0}});
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(FArray, &data), S_OK);
  EXPECT_EQ(data, FArray->pvData);
  // AccessData took one lock and Lock adds a second, so the count is 2. Destroy is refused until
  // both are undone, and an unlock with none left gives E_UNEXPECTED.
  ASSERT_EQ(SafeArrayLock(FArray), S_OK);
  EXPECT_EQ(FArray->cLocks, 2u);
  EXPECT_EQ(SafeArrayDestroy(FArray), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnlock(FArray), S_OK);
  EXPECT_EQ(SafeArrayDestroy(FArray), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(FArray), S_OK);
  EXPECT_EQ(SafeArrayUnlock(FArray), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayDestroy(FArray), S_OK);
  // The array is already destroyed, so clearing FArray keeps the fixture destructor from
  // destroying it again.
  FArray = nullptr;
}

TEST_F(SafeArrayTest, StringElementsAreCopiedInAndOut) {
  Make(VT_BSTR, {{3, 0}});
  ASSERT_EQ(PutText({0}, u"first"), S_OK);
  ASSERT_EQ(PutText({1}, std::u16string_view(u"a\0b", 3)), S_OK);
  ASSERT_EQ(PutText({0}, u"replaced"), S_OK);  // the old string is freed
  EXPECT_EQ(GetText({0}), u"replaced");
  EXPECT_EQ(GetText({1}), std::u16string(u"a\0b", 3));
  EXPECT_EQ(GetText({2}), u"");
  const LONG index = 2;
  BSTR s = nullptr;
  ASSERT_EQ(SafeArrayGetElement(FArray, &index, &s), S_OK);
  EXPECT_EQ(s, nullptr);  // an untouched element is the null string
}

TEST_F(SafeArrayTest, VariantElementsAreDestroyedWithWhatTheyHold) {
  Make(VT_VARIANT, {{2, 0}, {2, 0}});
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(u"held");
  const LONG a[2] = {0, 0};
  ASSERT_EQ(SafeArrayPutElement(FArray, a, &text), S_OK);
  VariantClear(&text);

  VARIANT nested;
  VariantInit(&nested);
  nested.vt = VT_ARRAY | VT_BSTR;
  nested.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
  const LONG n0 = 0;
  BSTR inner = SysAllocString(u"inner");
  ASSERT_EQ(SafeArrayPutElement(nested.parray, &n0, inner), S_OK);
  SysFreeString(inner);
  const LONG b[2] = {1, 1};
  ASSERT_EQ(SafeArrayPutElement(FArray, b, &nested), S_OK);
  VariantClear(&nested);

  VARIANT out;
  VariantInit(&out);
  ASSERT_EQ(SafeArrayGetElement(FArray, b, &out), S_OK);
  ASSERT_EQ(out.vt, VT_ARRAY | VT_BSTR);
  // Index (1, 1) of a 2 x 2 array with lower bounds 0 is storage offset 1 + 1 * 2 = 3.
  EXPECT_NE(out.parray, static_cast<VARIANT*>(FArray->pvData)[3].parray);  // a copy, not the element
  VariantClear(&out);
  // The fixture destroys the array; ASan reports anything left behind.
}

TEST_F(SafeArrayTest, InterfaceElementsAreCounted) {
  // One put takes Refs() to 1, so the fake begins with no references and each step below shows who
  // holds one.
  TFakeObject object;
  Make(VT_DISPATCH, {{2, 0}});
  const LONG first = 0;
  ASSERT_EQ(SafeArrayPutElement(FArray, &first, static_cast<IDispatch*>(&object)), S_OK);
  EXPECT_EQ(object.Refs(), 1u);
  IDispatch* out = nullptr;
  ASSERT_EQ(SafeArrayGetElement(FArray, &first, &out), S_OK);
  EXPECT_EQ(out, &object);
  EXPECT_EQ(object.Refs(), 2u);
  out->Release();

  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(FArray, &copy), S_OK);
  // Copying adds a reference for the copied element, and destroying the copy drops it again.
  EXPECT_EQ(object.Refs(), 2u);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
  EXPECT_EQ(object.Refs(), 1u);

  ASSERT_EQ(SafeArrayPutElement(FArray, &first, nullptr), S_OK);  // replacing releases
  EXPECT_EQ(object.Refs(), 0u);
  ASSERT_EQ(SafeArrayPutElement(FArray, &first, static_cast<IDispatch*>(&object)), S_OK);
  EXPECT_EQ(SafeArrayDestroy(FArray), S_OK);
  FArray = nullptr;
  EXPECT_EQ(object.Refs(), 0u);
}

TEST_F(SafeArrayTest, CopyIsDeep) {
  Make(VT_BSTR, {{2, 5}});
  ASSERT_EQ(PutText({5}, u"one"), S_OK);
  ASSERT_EQ(PutText({6}, u"two"), S_OK);
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(FArray, &copy), S_OK);
  ASSERT_NE(copy, nullptr);
  LONG bound = 0;
  EXPECT_EQ(SafeArrayGetLBound(copy, 1, &bound), S_OK);
  EXPECT_EQ(bound, 5);
  // Changing the original after copying must not reach the copy, which keeps its own "one".
  ASSERT_EQ(PutText({5}, u"changed"), S_OK);
  const LONG index = 5;
  BSTR s = nullptr;
  ASSERT_EQ(SafeArrayGetElement(copy, &index, &s), S_OK);
  EXPECT_EQ(std::u16string(s, SysStringLen(s)), u"one");
  SysFreeString(s);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);

  EXPECT_EQ(SafeArrayCopy(nullptr, &copy), E_INVALIDARG);
  EXPECT_EQ(copy, nullptr);
}

}  // namespace
}  // namespace ss::com
