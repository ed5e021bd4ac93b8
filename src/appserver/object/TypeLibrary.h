// A type library compiled into the program: its identity, the dual
// interfaces it describes (through their TTypeInfo) and its classes, and the
// registry entries that registering it writes under HKEY_CLASSES_ROOT:
//   TypeLib\{LIBID}\<major>.<minor>            (default) = help string
//   TypeLib\{LIBID}\<major>.<minor>\<lcid>\win32  (default) = module path
//   TypeLib\{LIBID}\<major>.<minor>\FLAGS      (default) = "0"
//   TypeLib\{LIBID}\<major>.<minor>\HELPDIR    (default) = help folder
//   Interface\{IID}                            (default) = interface name
//   Interface\{IID}\ProxyStubClsid, ProxyStubClsid32  = the automation marshaller
//   Interface\{IID}\TypeLib (default) = {LIBID}, "Version" = "<major>.<minor>"
// A description is immutable once built; any thread may read it. The
// registration functions may be called from any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/com/ComTypes.h"
#include "platform/comrt/RuntimeTypes.h"
#include "platform/comrt/TypeInfo.h"

namespace ss::appserver {

struct TTypeLibReference {
  com::GUID LibId;
  com::WORD MajorVersion;
  com::WORD MinorVersion;
};

struct TTypeLibInterface {
  com::TTypeInfo* Info;  // kept for the process
  std::u16string HelpString;
  com::IID BaseIid;
  com::WORD MajorVersion;
  com::WORD MinorVersion;
  bool Dual;
};

struct TTypeLibCoClass {
  std::u16string Name;
  std::u16string HelpString;
  com::CLSID ClassId;
  com::WORD MajorVersion;
  com::WORD MinorVersion;
  com::IID DefaultInterface;  // IID_NULL: none
};

struct TTypeLibrary {
  std::u16string Name;
  com::GUID LibId{};
  com::WORD MajorVersion = 1;
  com::WORD MinorVersion = 0;
  com::LCID Lcid = 0;
  std::u16string HelpString;
  std::vector<TTypeLibReference> References;
  std::vector<TTypeLibInterface> Interfaces;
  std::vector<TTypeLibCoClass> CoClasses;

  const TTypeLibCoClass* FindCoClass(const com::CLSID& classId) const;
  const TTypeLibInterface* FindInterface(const com::IID& iid) const;
};

// The standard automation marshaller {00020424-0000-0000-C000-000000000046}.
inline constexpr com::CLSID CLSID_PSOAInterface{0x00020424, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr com::HRESULT TYPE_E_REGISTRYACCESS = com::MakeHResult(0x8002801C);

// Writes the entries above; TYPE_E_REGISTRYACCESS when a write is refused.
com::HRESULT RegisterTypeLib(const TTypeLibrary& library, const std::string& modulePath, const std::string& helpDir);
// Removes the entries of that library version and of its interfaces.
// TYPE_E_REGISTRYACCESS when the library is not registered.
com::HRESULT UnRegisterTypeLib(const TTypeLibrary& library);

}  // namespace ss::appserver
