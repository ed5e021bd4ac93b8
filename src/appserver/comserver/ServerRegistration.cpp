#include "appserver/comserver/ServerRegistration.h"

#include <cstring>

#include "appserver/object/pBrelSrvr_TLB.h"
#include "platform/base/Strings.h"
#include "platform/comrt/Activation.h"
#include "platform/comrt/Categories.h"
#include "platform/registry/RegistryApi.h"
#include "platform/text/Text.h"

namespace ss::appserver {

namespace reg = ss::registry;
using namespace com;

namespace {

// Longest data read back from the registry, in bytes with the terminating zero.
constexpr reg::DWORD kReadBackSize = 256;

// Writing one entry: create or open the key, set the string value with its
// terminating zero, close the key.
void CreateRegKey(const std::string& key, const std::string& valueName, const std::string& value) {
  reg::HKEY handle{};
  if (reg::RegCreateKeyEx(reg::HKEY_CLASSES_ROOT, key, reg::KEY_ALL_ACCESS, &handle) != reg::ERROR_SUCCESS)
    throw ERegistrationError();
  const reg::LONG status = reg::RegSetValueEx(handle, valueName, reg::REG_SZ,
                                              reinterpret_cast<const reg::BYTE*>(value.c_str()),
                                              static_cast<reg::DWORD>(value.size() + 1));
  reg::RegCloseKey(handle);
  if (status != reg::ERROR_SUCCESS) throw ERegistrationError();
}

void DeleteRegKey(const std::string& key) { reg::RegDeleteKey(reg::HKEY_CLASSES_ROOT, key); }

// The key's default value as stored, at most kReadBackSize bytes; "" when it
// cannot be read.
std::string GetRegStringValue(const std::string& key) {
  reg::HKEY handle{};
  if (reg::RegOpenKeyEx(reg::HKEY_CLASSES_ROOT, key, reg::KEY_READ, &handle) != reg::ERROR_SUCCESS) return {};
  char buffer[kReadBackSize] = {};
  reg::DWORD size = sizeof buffer;
  reg::DWORD type = 0;
  const reg::LONG status = reg::RegQueryValueEx(handle, "", &type, reinterpret_cast<reg::BYTE*>(buffer), &size);
  reg::RegCloseKey(handle);
  if (status != reg::ERROR_SUCCESS || type != reg::REG_SZ) return {};
  return std::string(buffer, strnlen(buffer, std::min<std::size_t>(size, sizeof buffer)));
}

TComPtr<ICatRegister> CategoryManager() {
  ICatRegister* raw = nullptr;
  if (FAILED(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatRegister,
                              reinterpret_cast<void**>(&raw))))
    return {};
  return TComPtr<ICatRegister>::Attach(raw);
}

void RegisterCategory(const std::string& classId) {
  CLSID clsid{};
  OleCheck(GuidFromString(classId, clsid));
  CATID category = CATID_AppServers;
  const std::string catText = GuidToString(category);
  if (TComPtr<ICatRegister> manager = CategoryManager()) {
    CATEGORYINFO info{};
    info.catid = category;
    info.lcid = 0x409;
    const std::u16string_view description(kAppServerCategoryDescription);
    std::memcpy(info.szDescription, description.data(), description.size() * sizeof(OLECHAR));
    OleCheck(manager->RegisterCategories(1, &info));
    OleCheck(manager->RegisterClassImplCategories(clsid, 1, &category));
  } else {
    CreateRegKey("Component Categories\\" + catText, "409", text::Utf16ToUtf8(kAppServerCategoryDescription));
    CreateRegKey("CLSID\\" + classId + "\\Implemented Categories\\" + catText, "", "");
  }
}

void UnregisterCategory(const std::string& classId) {
  CLSID clsid{};
  OleCheck(GuidFromString(classId, clsid));
  CATID category = CATID_AppServers;
  const std::string implemented = "CLSID\\" + classId + "\\Implemented Categories";
  if (TComPtr<ICatRegister> manager = CategoryManager()) {
    OleCheck(manager->UnRegisterClassImplCategories(clsid, 1, &category));
    DeleteRegKey(implemented);
  } else {
    DeleteRegKey(implemented + "\\" + GuidToString(category));
    DeleteRegKey(implemented);
  }
}

}  // namespace

void UpdateClassRegistration(const TClassRegistration& entry, bool Register) {
  const std::string classId = GuidToString(entry.ClassId);
  const std::string classKey = "CLSID\\" + classId;
  if (Register) {
    CreateRegKey(classKey, "", entry.Description);
    // No short form of a path exists here: the full path is written as it is.
    CreateRegKey(classKey + "\\LocalServer32", "", entry.ServerPath);
    CreateRegKey(entry.ProgId, "", entry.Description);
    CreateRegKey(entry.ProgId + "\\Clsid", "", classId);
    CreateRegKey(classKey + "\\ProgID", "", entry.ProgId);
    CreateRegKey(classKey + "\\Version", "", text::Format("%d.%d", entry.MajorVersion, entry.MinorVersion));
    CreateRegKey(classKey + "\\TypeLib", "", GuidToString(entry.LibId));
  } else {
    DeleteRegKey(classKey + "\\TypeLib");
    DeleteRegKey(classKey + "\\Version");
    DeleteRegKey(classKey + "\\ProgID");
    DeleteRegKey(entry.ProgId + "\\Clsid");
    DeleteRegKey(entry.ProgId);
    DeleteRegKey(classKey + "\\LocalServer32");
    DeleteRegKey(classKey);
  }
}

void UpdateAppServerRegistration(bool Register, const std::string& classId, const std::string& progId) {
  (void)progId;  // the entries are all keyed by the class id
  const std::string classKey = "CLSID\\" + classId;
  if (Register) {
    RegisterCategory(classId);
    CreateRegKey("AppID\\" + classId, "", GetRegStringValue(classKey));
    CreateRegKey(classKey, "AppID", classId);
    CreateRegKey(classKey, "Sockets", "1");
    CreateRegKey(classKey, "Web", "1");
  } else {
    reg::HKEY handle{};
    if (reg::RegOpenKeyEx(reg::HKEY_CLASSES_ROOT, classKey, reg::KEY_ALL_ACCESS, &handle) == reg::ERROR_SUCCESS) {
      reg::RegDeleteValue(handle, "Sockets");
      reg::RegDeleteValue(handle, "Web");
      reg::RegCloseKey(handle);
    }
    UnregisterCategory(classId);
    DeleteRegKey("AppID\\" + classId);
  }
}

void UpdateServerRegistration(bool Register, const TTypeLibrary& library, const TClassRegistration& entry) {
  if (Register) {
    const std::string folder = base::FolderOf(entry.ServerPath);
    // The library's entries are registry entries like the class's: a
    // refused write is a registration error, not a failure of the library.
    const HRESULT hr = RegisterTypeLib(library, entry.ServerPath, folder);
    if (hr == TYPE_E_REGISTRYACCESS) throw ERegistrationError();
    OleCheck(hr);
  } else {
    UnRegisterTypeLib(library);  // a library that is not registered is no failure here
  }
  const std::string classId = GuidToString(entry.ClassId);
  if (Register) {
    UpdateClassRegistration(entry, true);
    UpdateAppServerRegistration(true, classId, entry.ProgId);
  } else {
    // The class's own entries go after the application-server entries that
    // sit below its key.
    UpdateAppServerRegistration(false, classId, entry.ProgId);
    UpdateClassRegistration(entry, false);
  }
}

}  // namespace ss::appserver
