/*
 * The category manager works directly on HKEY_CLASSES_ROOT. The ICatRegister methods create or
 * delete keys and description values, and the ICatInformation methods read them back, with
 * enumerators that take a vector snapshot of the results. Keys are opened through TKey for one
 * call and closed when they leave scope, and nothing is cached between calls. A new factory is
 * made for each class object request, and a new manager for each CreateInstance.
 */
#include "platform/comrt/Categories.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/comrt/ClassFactory.h"
#include "platform/comrt/TaskMem.h"
#include "platform/registry/RegistryApi.h"
#include "platform/text/Text.h"

namespace ss::com {
namespace {

using registry::HKEY;
using registry::HKEY_CLASSES_ROOT;

// A count of this value turns off that side of the class filter.
constexpr ULONG kAnyCategory = 0xFFFFFFFF;

HRESULT FromRegistryError(registry::LONG code) {
  // Win32 codes are mapped into facility-Win32 HRESULTs from their low 16 bits; for example,
  // ERROR_ACCESS_DENIED (5) becomes 0x80070005.
  return code == registry::ERROR_SUCCESS ? S_OK : MakeHResult(0x80070000u | (static_cast<std::uint32_t>(code) & 0xFFFF));
}

// An open registry key, closed with its owner.
class TKey {
 public:
  TKey() = default;
  ~TKey() {
    // Closes only a key that was actually opened.
    if (FKey != HKEY{}) registry::RegCloseKey(FKey);
  }
  TKey(const TKey&) = delete;
  TKey& operator=(const TKey&) = delete;
  // For the Reg* call to fill in; use it once per TKey, because a second fill replaces the handle
  // without closing the first.
  HKEY* Out() { return &FKey; }
  HKEY Get() const { return FKey; }

 private:
  HKEY FKey{};
};

std::string CategoryKey(const CATID& catid) { return "Component Categories\\" + GuidToString(catid); }
std::string ClassKey(const CLSID& clsid) { return "CLSID\\" + GuidToString(clsid); }
// Lower-case hex without padding: 0x409 gives "409", the name ReadDescription falls back to.
std::string LocaleName(LCID lcid) { return text::Format("%x", static_cast<unsigned>(lcid)); }

std::vector<std::string> SubkeyNames(HKEY key) {
  std::vector<std::string> names;
  std::string name;
  // Enumeration stops at the first result that is not success, so an error part-way through ends
  // the list early.
  for (registry::DWORD i = 0; registry::RegEnumKeyEx(key, i, &name) == registry::ERROR_SUCCESS; ++i) {
    names.push_back(name);
  }
  return names;
}

// The category ids listed below subKey ("CLSID\{...}\Implemented Categories").
std::vector<CATID> CategoryList(const std::string& subKey) {
  std::vector<CATID> ids;
  TKey key;
  // A missing key yields an empty list, not an error.
  if (registry::RegOpenKeyEx(HKEY_CLASSES_ROOT, subKey, registry::KEY_READ, key.Out()) != registry::ERROR_SUCCESS) {
    return ids;
  }
  for (const auto& name : SubkeyNames(key.Get())) {
    GUID id;
    // Subkeys whose names are not GUIDs are skipped.
    if (SUCCEEDED(GuidFromString(name, id))) ids.push_back(id);
  }
  return ids;
}

HRESULT CreateKeys(const std::string& parent, ULONG count, const CATID* ids) {
  // A zero count with a null array is accepted and does nothing.
  if (count > 0 && ids == nullptr) return E_POINTER;
  for (ULONG i = 0; i < count; ++i) {
    TKey key;
    const auto code = registry::RegCreateKeyEx(HKEY_CLASSES_ROOT, parent + "\\" + GuidToString(ids[i]),
                                               registry::KEY_WRITE, key.Out());
    if (code != registry::ERROR_SUCCESS) return FromRegistryError(code);
  }
  return S_OK;
}

HRESULT DeleteKeys(const std::string& parent, ULONG count, const CATID* ids) {
  if (count > 0 && ids == nullptr) return E_POINTER;
  for (ULONG i = 0; i < count; ++i) {
    const auto code = registry::RegDeleteKey(HKEY_CLASSES_ROOT, parent + "\\" + GuidToString(ids[i]));
    // Keys that are already gone count as success, so unregistering can be repeated. On any other
    // error the loop stops, and the keys deleted before it stay deleted.
    if (code != registry::ERROR_SUCCESS && code != registry::ERROR_FILE_NOT_FOUND) return FromRegistryError(code);
  }
  return S_OK;
}

bool Contains(ULONG count, const CATID* ids, const CATID& id) {
  // A null array contains nothing.
  return ids != nullptr && std::find(ids, ids + count, id) != ids + count;
}

bool PassesTest(const CLSID& clsid, ULONG cImplemented, const CATID* rgImpl, ULONG cRequired, const CATID* rgReq) {
  // At least one implemented category must appear in rgImpl. So a class with no implemented
  // categories fails, and so does every class when cImplemented is 0.
  if (cImplemented != kAnyCategory) {
    const auto implemented = CategoryList(ClassKey(clsid) + "\\Implemented Categories");
    const bool any = std::any_of(implemented.begin(), implemented.end(),
                                 [&](const CATID& id) { return Contains(cImplemented, rgImpl, id); });
    if (!any) return false;
  }
  if (cRequired != kAnyCategory) {
    // Every required category must appear in rgReq. For example, a class requiring {A, B} fails
    // against {A}, and a class requiring nothing always passes.
    const auto required = CategoryList(ClassKey(clsid) + "\\Required Categories");
    for (const auto& id : required) {
      if (!Contains(cRequired, rgReq, id)) return false;
    }
  }
  return true;
}

// The description of a category for a locale: that locale's, else 409's,
// else the first one. False when the category has none.
bool ReadDescription(HKEY key, LCID lcid, std::u16string& description) {
  // When lcid is 0x409, both names are the same and that value is read twice.
  for (const auto& name : {LocaleName(lcid), std::string("409")}) {
    registry::DWORD type = 0;
    std::string data;
    if (registry::RegQueryValueBytes(key, name, &type, &data) == registry::ERROR_SUCCESS &&
        type == registry::REG_SZ) {
      // c_str ends the text at the first NUL in the data.
      description = text::Utf8ToUtf16(data.c_str());
      return true;
    }
  }
  std::string name;
  registry::DWORD type = 0;
  std::string data;
  // The last resort is the first named string value; the unnamed default value is skipped.
  for (registry::DWORD i = 0; registry::RegEnumValue(key, i, &name, &type, &data) == registry::ERROR_SUCCESS; ++i) {
    if (type == registry::REG_SZ && !name.empty()) {
      description = text::Utf8ToUtf16(data.c_str());
      return true;
    }
  }
  return false;
}

using TEnumCategoryInfo = TEnumOver<IEnumCATEGORYINFO, CATEGORYINFO>;

class TCategoryManager final : public TComObject<ICatRegister, ICatInformation> {
 public:
  // ---- ICatRegister ----
  HRESULT RegisterCategories(ULONG cCategories, CATEGORYINFO rgCategoryInfo[]) override {
    if (cCategories > 0 && rgCategoryInfo == nullptr) return E_POINTER;
    for (ULONG i = 0; i < cCategories; ++i) {
      const CATEGORYINFO& info = rgCategoryInfo[i];
      // The description is scanned for a terminator within its 128 characters; without one, all
      // 128 are used.
      const std::size_t length =
          std::find(info.szDescription, info.szDescription + 128, u'\0') - info.szDescription;
      TKey key;
      auto code = registry::RegCreateKeyEx(HKEY_CLASSES_ROOT, CategoryKey(info.catid), registry::KEY_WRITE,
                                           key.Out());
      if (code == registry::ERROR_SUCCESS) {
        code = registry::RegSetStringValue(key.Get(), LocaleName(info.lcid),
                                           text::Utf16ToUtf8(std::u16string_view(info.szDescription, length)));
      }
      // The first failure stops the loop, and categories registered before it stay registered.
      if (code != registry::ERROR_SUCCESS) return FromRegistryError(code);
    }
    return S_OK;
  }
  HRESULT UnRegisterCategories(ULONG cCategories, CATID rgcatid[]) override {
    return DeleteKeys("Component Categories", cCategories, rgcatid);
  }
  HRESULT RegisterClassImplCategories(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) override {
    return CreateKeys(ClassKey(rclsid) + "\\Implemented Categories", cCategories, rgcatid);
  }
  HRESULT UnRegisterClassImplCategories(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) override {
    return DeleteKeys(ClassKey(rclsid) + "\\Implemented Categories", cCategories, rgcatid);
  }
  HRESULT RegisterClassReqCategories(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) override {
    return CreateKeys(ClassKey(rclsid) + "\\Required Categories", cCategories, rgcatid);
  }
  HRESULT UnRegisterClassReqCategories(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) override {
    return DeleteKeys(ClassKey(rclsid) + "\\Required Categories", cCategories, rgcatid);
  }

  // ---- ICatInformation ----
  HRESULT EnumCategories(LCID lcid, IEnumCATEGORYINFO** ppenumCategoryInfo) override {
    if (ppenumCategoryInfo == nullptr) return E_POINTER;
    std::vector<CATEGORYINFO> infos;
    TKey root;
    if (registry::RegOpenKeyEx(HKEY_CLASSES_ROOT, "Component Categories", registry::KEY_READ, root.Out()) ==
        registry::ERROR_SUCCESS) {
      for (const auto& name : SubkeyNames(root.Get())) {
        CATEGORYINFO info{};
        // Subkeys that are not GUIDs produce no entry.
        if (FAILED(GuidFromString(name, info.catid))) continue;
        info.lcid = lcid;
        TKey key;
        std::u16string description;
        if (registry::RegOpenKeyEx(root.Get(), name, registry::KEY_READ, key.Out()) == registry::ERROR_SUCCESS) {
          // A category that cannot be opened or has no description still gets an entry, with an
          // empty description.
          ReadDescription(key.Get(), lcid, description);
        }
        // At most 127 characters are copied. info is zero-initialised, so szDescription stays
        // terminated.
        const std::size_t length = std::min<std::size_t>(description.size(), 127);
        std::copy_n(description.begin(), length, info.szDescription);
        infos.push_back(info);
      }
    }
    *ppenumCategoryInfo = MakeComObject<TEnumCategoryInfo>(std::move(infos)).Detach();
    return S_OK;
  }

  HRESULT GetCategoryDesc(REFCATID rcatid, LCID lcid, LPOLESTR* pszDesc) override {
    if (pszDesc == nullptr) return E_POINTER;
    *pszDesc = nullptr;
    TKey key;
    if (registry::RegOpenKeyEx(HKEY_CLASSES_ROOT, CategoryKey(rcatid), registry::KEY_READ, key.Out()) !=
        registry::ERROR_SUCCESS) {
      // A missing category and a missing description are reported as different errors.
      return CAT_E_CATIDNOEXIST;
    }
    std::u16string description;
    if (!ReadDescription(key.Get(), lcid, description)) return CAT_E_NODESCRIPTION;
    *pszDesc = CoTaskMemDupString(description);
    return *pszDesc == nullptr ? E_OUTOFMEMORY : S_OK;
  }

  HRESULT EnumClassesOfCategories(ULONG cImplemented, const CATID rgcatidImpl[], ULONG cRequired,
                                  const CATID rgcatidReq[], IEnumGUID** ppenumClsid) override {
    if (ppenumClsid == nullptr) return E_POINTER;
    *ppenumClsid = nullptr;
    // Null arrays are rejected only when their count is a real, non-zero count.
    if ((cImplemented != kAnyCategory && cImplemented > 0 && rgcatidImpl == nullptr) ||
        (cRequired != kAnyCategory && cRequired > 0 && rgcatidReq == nullptr)) {
      return E_POINTER;
    }
    std::vector<GUID> classes;
    TKey root;
    if (registry::RegOpenKeyEx(HKEY_CLASSES_ROOT, "CLSID", registry::KEY_READ, root.Out()) ==
        registry::ERROR_SUCCESS) {
      for (const auto& name : SubkeyNames(root.Get())) {
        CLSID clsid;
        if (FAILED(GuidFromString(name, clsid))) continue;
        // Every subkey of CLSID is tested, and each test opens that class's category keys.
        if (PassesTest(clsid, cImplemented, rgcatidImpl, cRequired, rgcatidReq)) classes.push_back(clsid);
      }
    }
    *ppenumClsid = MakeComObject<TEnumGuid>(std::move(classes)).Detach();
    return S_OK;
  }

  HRESULT IsClassOfCategories(REFCLSID rclsid, ULONG cImplemented, const CATID rgcatidImpl[], ULONG cRequired,
                              const CATID rgcatidReq[]) override {
    return PassesTest(rclsid, cImplemented, rgcatidImpl, cRequired, rgcatidReq) ? S_OK : S_FALSE;
  }

  HRESULT EnumImplCategoriesOfClass(REFCLSID rclsid, IEnumGUID** ppenumCatid) override {
    return EnumList(ClassKey(rclsid) + "\\Implemented Categories", ppenumCatid);
  }
  HRESULT EnumReqCategoriesOfClass(REFCLSID rclsid, IEnumGUID** ppenumCatid) override {
    return EnumList(ClassKey(rclsid) + "\\Required Categories", ppenumCatid);
  }

 private:
  static HRESULT EnumList(const std::string& subKey, IEnumGUID** ppenum) {
    if (ppenum == nullptr) return E_POINTER;
    *ppenum = MakeComObject<TEnumGuid>(CategoryList(subKey)).Detach();
    return S_OK;
  }
};

class TCategoryManagerFactory final : public TComObject<IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    // The manager cannot be aggregated.
    if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
    auto manager = MakeComObject<TCategoryManager>();
    return manager->QueryInterface(riid, ppvObject);
  }
  // Locking has no effect here; the manager is built into the runtime.
  HRESULT LockServer(BOOL) override { return S_OK; }
};

}  // namespace

HRESULT GetCategoryManagerClassObject(REFIID riid, LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  auto factory = MakeComObject<TCategoryManagerFactory>();
  return factory->QueryInterface(riid, ppv);
}

}  // namespace ss::com
