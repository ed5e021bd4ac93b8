/*
 * Wraps the object runtime's activation calls and turns each failed HRESULT into an exception
 * through OleCheck. Class creation first clears the thread's error information, so a description
 * left by a refusing class object can be raised in place of the generic message. Category lookup
 * uses the component category manager and, when that cannot be created, scans the registry's class
 * keys.
 */
#include "protocol/ClassActivation.h"

#include "platform/comrt/Activation.h"
#include "platform/comrt/Categories.h"
#include "platform/comrt/ErrorInfo.h"
#include "platform/base/Errors.h"
#include "platform/comrt/TaskMem.h"
#include "platform/registry/RegistryApi.h"
#include "platform/text/Text.h"

namespace ss::protocol {

using namespace com;
namespace reg = ss::registry;

namespace {

// A single "{" fails this test, since front and back must be different characters.
bool IsBraced(const std::u16string& text) { return !text.empty() && text.front() == u'{' && text.back() == u'}'; }

// The classes whose registration lists the category under "Implemented
// Categories", in registry order.
std::vector<CLSID> ScanCategoryRegistrations(const CATID& category) {
  std::vector<CLSID> found;
  reg::HKEY classes{};
  // A CLSID key that cannot be opened yields an empty list rather than an error.
  if (reg::RegOpenKeyEx(reg::HKEY_CLASSES_ROOT, "CLSID", reg::KEY_READ, &classes) != reg::ERROR_SUCCESS) return found;
  const std::string implemented = "\\Implemented Categories\\" + GuidToString(category);
  std::string name;
  std::string ignored;
  for (reg::DWORD index = 0; reg::RegEnumKeyEx(classes, index, &name) == reg::ERROR_SUCCESS; ++index) {
    CLSID classId;
    // Reading the default value of the subkey succeeds only when the key exists, so this tests
    // whether the class lists the category.
    if (reg::RegQueryValue(classes, name + implemented, &ignored) != reg::ERROR_SUCCESS) continue;
    // Key names that do not parse as GUIDs are skipped.
    if (SUCCEEDED(GuidFromString(name, classId))) found.push_back(classId);
  }
  reg::RegCloseKey(classes);
  return found;
}

}  // namespace

CLSID ClassIdFromName(const std::u16string& name) {
  CLSID classId{};
  OleCheck(IsBraced(name) ? CLSIDFromString(name.c_str(), &classId) : CLSIDFromProgID(name.c_str(), &classId));
  return classId;
}

TComPtr<IUnknown> CreateClassInstance(const CLSID& classId, DWORD context) {
  IUnknown* object = nullptr;
  // Clears any record left by an earlier call, so a record found after a failure belongs to this
  // creation.
  SetErrorInfo(0, nullptr);
  const HRESULT hr = CoCreateInstance(classId, nullptr, context, IID_IUnknown, reinterpret_cast<void**>(&object));
  if (FAILED(hr)) {
    // A class object that says why (a limit reached, no thread to be had)
    // is heard in its own words.
    TErrorRecord record;
    // A record with an empty description falls through to the runtime's message for the HRESULT.
    if (TakeErrorRecord(record) && !record.Description.empty())
      throw EOleSysError(text::Utf16ToUtf8(record.Description), hr);
    OleCheck(hr);
  }
  return TComPtr<IUnknown>::Attach(object);
}

std::u16string ProgIdOfClass(const CLSID& classId) {
  LPOLESTR progId = nullptr;
  OleCheck(ProgIDFromCLSID(classId, &progId));
  // A null ProgID pointer gives an empty text; the runtime's copy is freed only after it has been
  // copied here.
  std::u16string text(progId ? progId : u"");
  CoTaskMemFree(progId);
  return text;
}

std::vector<CLSID> ClassesOfCategory(const CATID& category) {
  ICatInformation* raw = nullptr;
  // Any failure to create the manager, not only its absence, leads to the registry scan.
  if (FAILED(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatInformation,
                              reinterpret_cast<void**>(&raw)))) {
    return ScanCategoryRegistrations(category);
  }
  auto manager = TComPtr<ICatInformation>::Attach(raw);
  IEnumGUID* rawClasses = nullptr;
  // One category is required and none is excluded.
  OleCheck(manager->EnumClassesOfCategories(1, &category, 0, nullptr, &rawClasses));
  auto classes = TComPtr<IEnumGUID>::Attach(rawClasses);
  std::vector<CLSID> found;
  CLSID classId;
  ULONG fetched = 0;
  while (classes->Next(1, &classId, &fetched) == S_OK) found.push_back(classId);
  return found;
}

}  // namespace ss::protocol
