#include "protocol/ClassActivation.h"

#include "platform/com/Errors.h"
#include "platform/registry/RegistryApi.h"

namespace ss::protocol {

using namespace com;
namespace reg = ss::registry;

namespace {

bool IsBraced(const std::u16string& text) { return !text.empty() && text.front() == u'{' && text.back() == u'}'; }

// The classes whose registration lists the category under "Implemented
// Categories", in registry order.
std::vector<CLSID> ScanCategoryRegistrations(const CATID& category) {
  std::vector<CLSID> found;
  reg::HKEY classes{};
  if (reg::RegOpenKeyEx(reg::HKEY_CLASSES_ROOT, "CLSID", reg::KEY_READ, &classes) != reg::ERROR_SUCCESS) return found;
  const std::string implemented = "\\Implemented Categories\\" + GuidToString(category);
  std::string name;
  std::string ignored;
  for (reg::DWORD index = 0; reg::RegEnumKeyEx(classes, index, &name) == reg::ERROR_SUCCESS; ++index) {
    CLSID classId;
    if (reg::RegQueryValue(classes, name + implemented, &ignored) != reg::ERROR_SUCCESS) continue;
    if (SUCCEEDED(GuidFromString(name, classId))) found.push_back(classId);
  }
  reg::RegCloseKey(classes);
  return found;
}

}  // namespace

CLSID ClassIdFromName(const std::u16string& name) {
  CLSID classId{};
  if (IsBraced(name)) {
    OleCheck(GuidFromString(name, classId));
    return classId;
  }
  throw EOleSysError(REGDB_E_CLASSNOTREG);
}

TComPtr<IUnknown> CreateClassInstance(const CLSID&, DWORD) { throw EOleSysError(REGDB_E_CLASSNOTREG); }

std::u16string ProgIdOfClass(const CLSID&) { throw EOleSysError(REGDB_E_CLASSNOTREG); }

std::vector<CLSID> ClassesOfCategory(const CATID& category) { return ScanCategoryRegistrations(category); }

}  // namespace ss::protocol
