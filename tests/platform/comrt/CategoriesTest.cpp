// The component category manager over the registry.
#include <gtest/gtest.h>

#include <algorithm>

#include "ComTestSupport.h"
#include "platform/comrt/Activation.h"
#include "platform/comrt/Categories.h"
#include "platform/comrt/TaskMem.h"
#include "support/TempSysRoot.h"

namespace ss::com {
namespace {

// Fixed ids used only as keys. In Drain's text order, kServerA ("{0581…") sorts before the
// "{A1A1A1A1…" classes, which then sort by their last digit. This gives the order of the expected
// vectors below.
const CATID kAppServers = MakeGuid("13E85B3C-9508-11D2-AB63-00C04FA35CFA");
const CATID kOther = MakeGuid("40FC6ED4-2438-11CF-A3DB-080036F12502");
const CLSID kServerA = MakeGuid("0581AE4D-1A5E-499A-8E1A-1581FCFDC407");
const CLSID kServerB = MakeGuid("A1A1A1A1-0000-0000-0000-000000000001");
const CLSID kNeedsMore = MakeGuid("A1A1A1A1-0000-0000-0000-000000000002");
const CLSID kUnrelated = MakeGuid("A1A1A1A1-0000-0000-0000-000000000003");

class CategoriesTest : public ::testing::Test {
 protected:
  ss::testing::TTempSysRoot FRoot;
  testing::TComScope FCom;
  TComPtr<ICatRegister> FRegister;
  TComPtr<ICatInformation> FInformation;

  // The category manager is created through ordinary activation as ICatRegister. ICatInformation
  // is then queried from the same object, so registrations made through one are read through the
  // other.
  void SetUp() override {
    ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatRegister,
                               reinterpret_cast<void**>(FRegister.ReleaseAndGetAddressOf())),
              S_OK);
    FInformation = QueryAs<ICatInformation>(FRegister.Get());
    ASSERT_TRUE(FInformation);
  }

  // Registers one implemented category for the class. The CATID is taken by value so its address
  // can serve as a one-element array.
  void Implement(const CLSID& clsid, CATID catid) {
    ASSERT_EQ(FRegister->RegisterClassImplCategories(clsid, 1, &catid), S_OK);
  }
  // Fetches one id at a time until Next stops returning S_OK, then releases the enumerator, taking
  // over the caller's reference. Sorting by text makes comparisons independent of enumeration
  // order.
  std::vector<GUID> Drain(IEnumGUID* list) {
    std::vector<GUID> all;
    GUID one;
    while (list->Next(1, &one, nullptr) == S_OK) all.push_back(one);
    list->Release();
    std::sort(all.begin(), all.end(), [](const GUID& a, const GUID& b) { return GuidToString(a) < GuidToString(b); });
    return all;
  }
  // Counts pair with arrays. A count of 0xFFFFFFFF with a null array is used below to skip that
  // side of the filter. A failed call leaves list null and gives an empty result.
  std::vector<GUID> ClassesOf(ULONG cImpl, const CATID* impl, ULONG cReq, const CATID* req) {
    IEnumGUID* list = nullptr;
    EXPECT_EQ(FInformation->EnumClassesOfCategories(cImpl, impl, cReq, req, &list), S_OK);
    return list ? Drain(list) : std::vector<GUID>{};
  }
};

TEST_F(CategoriesTest, ClassesAreEnumeratedByImplementedCategory) {
  // Before any registration, the category has no classes.
  EXPECT_TRUE(ClassesOf(1, &kAppServers, 0, nullptr).empty());
  Implement(kServerA, kAppServers);
  Implement(kServerB, kAppServers);
  Implement(kUnrelated, kOther);
  Implement(kNeedsMore, kAppServers);
  CATID required = kOther;
  // kNeedsMore both implements kAppServers and requires kOther.
  ASSERT_EQ(FRegister->RegisterClassReqCategories(kNeedsMore, 1, &required), S_OK);

  // No required category asked for: a class that requires one is left out.
  EXPECT_EQ(ClassesOf(1, &kAppServers, 0, nullptr), (std::vector<GUID>{kServerA, kServerB}));
  // Listing kOther as acceptable lets kNeedsMore in.
  EXPECT_EQ(ClassesOf(1, &kAppServers, 1, &kOther), (std::vector<GUID>{kServerA, kServerB, kNeedsMore}));
  // A required count of 0xFFFFFFFF skips the required-category check, so every implementer is
  // listed.
  EXPECT_EQ(ClassesOf(1, &kAppServers, 0xFFFFFFFF, nullptr), (std::vector<GUID>{kServerA, kServerB, kNeedsMore}));
  // With both counts 0xFFFFFFFF, every class with any implemented category is listed: the four
  // registered ones.
  EXPECT_EQ(ClassesOf(0xFFFFFFFF, nullptr, 0xFFFFFFFF, nullptr).size(), 4u);
  EXPECT_EQ(FInformation->IsClassOfCategories(kServerA, 1, &kAppServers, 0, nullptr), S_OK);
  // A class outside the categories gives S_FALSE, not an error.
  EXPECT_EQ(FInformation->IsClassOfCategories(kUnrelated, 1, &kAppServers, 0, nullptr), S_FALSE);

  CATID gone = kAppServers;
  ASSERT_EQ(FRegister->UnRegisterClassImplCategories(kServerB, 1, &gone), S_OK);
  EXPECT_EQ(ClassesOf(1, &kAppServers, 0, nullptr), (std::vector<GUID>{kServerA}));

  IEnumGUID* ofClass = nullptr;
  ASSERT_EQ(FInformation->EnumImplCategoriesOfClass(kServerA, &ofClass), S_OK);
  // After kServerB's removal, kServerA still lists its only category.
  EXPECT_EQ(Drain(ofClass), std::vector<GUID>{kAppServers});
}

TEST_F(CategoriesTest, CategoriesCarryDescriptionsByLocale) {
  CATEGORYINFO info{};
  info.catid = kAppServers;
  // The description is registered only under locale 0x409.
  info.lcid = 0x409;
  std::u16string text = u"Application servers";
  // info was zero-initialised, so the copied text stays terminated in the fixed-size szDescription
  // array.
  std::copy(text.begin(), text.end(), info.szDescription);
  ASSERT_EQ(FRegister->RegisterCategories(1, &info), S_OK);

  LPOLESTR description = nullptr;
  ASSERT_EQ(FInformation->GetCategoryDesc(kAppServers, 0x804, &description), S_OK);  // falls back to 409
  EXPECT_EQ(std::u16string(description), text);
  CoTaskMemFree(description);
  // A category never registered has no description in any locale.
  EXPECT_EQ(FInformation->GetCategoryDesc(kOther, 0x409, &description), CAT_E_CATIDNOEXIST);

  IEnumCATEGORYINFO* all = nullptr;
  ASSERT_EQ(FInformation->EnumCategories(0x409, &all), S_OK);
  CATEGORYINFO got{};
  ULONG fetched = 0;
  // Exactly one category was registered: the first Next returns it and the second returns nothing.
  EXPECT_EQ(all->Next(1, &got, &fetched), S_OK);
  EXPECT_EQ(got.catid, kAppServers);
  EXPECT_EQ(std::u16string(got.szDescription), text);
  EXPECT_EQ(all->Next(1, &got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  all->Release();

  CATID which = kAppServers;
  ASSERT_EQ(FRegister->UnRegisterCategories(1, &which), S_OK);
  // Unregistering the category removes its description as well.
  EXPECT_EQ(FInformation->GetCategoryDesc(kAppServers, 0x409, &description), CAT_E_CATIDNOEXIST);
}

TEST_F(CategoriesTest, EnumeratorsSkipResetAndClone) {
  Implement(kServerA, kAppServers);
  Implement(kServerB, kAppServers);
  IEnumGUID* list = nullptr;
  ASSERT_EQ(FInformation->EnumClassesOfCategories(1, &kAppServers, 0, nullptr, &list), S_OK);
  // Of the two classes, skipping one leaves one in the enumerator.
  EXPECT_EQ(list->Skip(1), S_OK);
  IEnumGUID* copy = nullptr;
  // The clone starts at the original's position, so it too has one item left.
  ASSERT_EQ(list->Clone(&copy), S_OK);
  GUID items[3];
  ULONG fetched = 0;
  // Asking for 3 with 1 left gives S_FALSE with fetched set to 1.
  EXPECT_EQ(copy->Next(3, items, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(list->Skip(5), S_FALSE);
  EXPECT_EQ(list->Reset(), S_OK);
  // After Reset both classes are available again.
  EXPECT_EQ(list->Next(2, items, &fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  // A request for more than one item with no fetched count is refused with E_POINTER.
  EXPECT_EQ(list->Next(2, items, nullptr), E_POINTER);
  copy->Release();
  list->Release();
}

}  // namespace
}  // namespace ss::com
