// Component categories: the standard category manager class, creatable
// in-process, with ICatRegister and ICatInformation over the registry:
//   HKEY_CLASSES_ROOT\Component Categories\{CATID}     value "<locale hex>" = description
//   HKEY_CLASSES_ROOT\CLSID\{CLSID}\Implemented Categories\{CATID}
//   HKEY_CLASSES_ROOT\CLSID\{CLSID}\Required Categories\{CATID}
// The manager holds no state of its own; any thread may use it.
#pragma once

#include "platform/comrt/EnumGuid.h"
#include "platform/comrt/RuntimeTypes.h"

namespace ss::com {

// {0002E005-0000-0000-C000-000000000046}
inline constexpr CLSID CLSID_StdComponentCategoriesMgr{0x0002E005, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {0002E011-0000-0000-C000-000000000046}
inline constexpr IID IID_IEnumCATEGORYINFO{0x0002E011, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {0002E012-0000-0000-C000-000000000046}
inline constexpr IID IID_ICatRegister{0x0002E012, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {0002E013-0000-0000-C000-000000000046}
inline constexpr IID IID_ICatInformation{0x0002E013, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct CATEGORYINFO {
  CATID catid;
  LCID lcid;
  OLECHAR szDescription[128];
};

class IEnumCATEGORYINFO : public IUnknown {
 public:
  static constexpr const IID& Iid = IID_IEnumCATEGORYINFO;
  virtual HRESULT Next(ULONG celt, CATEGORYINFO* rgelt, ULONG* pceltFetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumCATEGORYINFO** ppenum) = 0;

 protected:
  ~IEnumCATEGORYINFO() = default;
};

class ICatRegister : public IUnknown {
 public:
  static constexpr const IID& Iid = IID_ICatRegister;
  virtual HRESULT RegisterCategories(ULONG cCategories, CATEGORYINFO rgCategoryInfo[]) = 0;
  virtual HRESULT UnRegisterCategories(ULONG cCategories, CATID rgcatid[]) = 0;
  virtual HRESULT RegisterClassImplCategories(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) = 0;
  virtual HRESULT UnRegisterClassImplCategories(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) = 0;
  virtual HRESULT RegisterClassReqCategories(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) = 0;
  virtual HRESULT UnRegisterClassReqCategories(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) = 0;

 protected:
  ~ICatRegister() = default;
};

class ICatInformation : public IUnknown {
 public:
  static constexpr const IID& Iid = IID_ICatInformation;
  virtual HRESULT EnumCategories(LCID lcid, IEnumCATEGORYINFO** ppenumCategoryInfo) = 0;
  // The description in task memory. CAT_E_CATIDNOEXIST, CAT_E_NODESCRIPTION.
  virtual HRESULT GetCategoryDesc(REFCATID rcatid, LCID lcid, LPOLESTR* pszDesc) = 0;
  // Classes implementing at least one of rgcatidImpl (cImplemented
  // 0xFFFFFFFF: any) whose required categories all stand in rgcatidReq
  // (cRequired 0xFFFFFFFF: whatever they require).
  virtual HRESULT EnumClassesOfCategories(ULONG cImplemented, const CATID rgcatidImpl[], ULONG cRequired,
                                          const CATID rgcatidReq[], IEnumGUID** ppenumClsid) = 0;
  // S_OK when the class passes the same test, else S_FALSE.
  virtual HRESULT IsClassOfCategories(REFCLSID rclsid, ULONG cImplemented, const CATID rgcatidImpl[],
                                      ULONG cRequired, const CATID rgcatidReq[]) = 0;
  virtual HRESULT EnumImplCategoriesOfClass(REFCLSID rclsid, IEnumGUID** ppenumCatid) = 0;
  virtual HRESULT EnumReqCategoriesOfClass(REFCLSID rclsid, IEnumGUID** ppenumCatid) = 0;

 protected:
  ~ICatInformation() = default;
};

// The class object of the category manager (for activation).
HRESULT GetCategoryManagerClassObject(REFIID riid, LPVOID* ppv);

}  // namespace ss::com
