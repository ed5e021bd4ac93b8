/*
 * Writes and removes a plugin class's keys under HKEY_CLASSES_ROOT and reads its settings back.
 * RegisterClass builds the class and ProgID keys through SetDefaultValue, and UnregisterClass
 * removes both trees with DeleteTree. ReadClassSetting turns a string or DWORD value into text,
 * which ReadClassNumber parses as a bounded whole number.
 */
#include "intercept/common/ClassSettings.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <charconv>
#include <cstring>

#include "platform/base/Errors.h"
#include "platform/registry/RegistryApi.h"

namespace ss::intercept {

namespace reg = ss::registry;

namespace {

// The class key relative to HKEY_CLASSES_ROOT: "CLSID\" followed by GuidToString's text.
std::string ClassKeyPath(const com::CLSID& classId) { return "CLSID\\" + com::GuidToString(classId); }

// Creates keyPath if it is missing, then writes name unless keepExisting is set and the value
// exists. The empty name is the key's default value. The query without a buffer only probes
// whether the value is present. Returns false when creating or writing fails.
bool SetDefaultValue(const std::string& keyPath, std::string_view name, const std::string& text, bool keepExisting) {
  reg::HKEY key{};
  if (reg::RegCreateKeyEx(reg::HKEY_CLASSES_ROOT, keyPath, reg::KEY_ALL_ACCESS, &key) != reg::ERROR_SUCCESS) {
    return false;
  }
  bool done = true;
  reg::DWORD size = 0;
  const bool present = reg::RegQueryValueEx(key, name, nullptr, nullptr, &size) == reg::ERROR_SUCCESS;
  if (!(keepExisting && present)) done = reg::RegSetStringValue(key, name, text) == reg::ERROR_SUCCESS;
  reg::RegCloseKey(key);
  return done;
}

// Deletes keyPath below HKEY_CLASSES_ROOT with everything under it.
bool DeleteTree(const std::string& keyPath) {
  reg::HKEY key{};
  const reg::LONG opened = reg::RegOpenKeyEx(reg::HKEY_CLASSES_ROOT, keyPath, reg::KEY_ALL_ACCESS, &key);
  // A key already gone counts as removed, so unregistering twice succeeds.
  if (opened == reg::ERROR_FILE_NOT_FOUND) return true;
  if (opened != reg::ERROR_SUCCESS) return false;
  std::string child;
  bool done = true;
  while (done && reg::RegEnumKeyEx(key, 0, &child) == reg::ERROR_SUCCESS) done = DeleteTree(keyPath + "\\" + child);
  reg::RegCloseKey(key);
  return done && reg::RegDeleteKey(reg::HKEY_CLASSES_ROOT, keyPath) == reg::ERROR_SUCCESS;
}

}  // namespace

std::string ModulePath() {
  Dl_info info{};
  // dladdr on a function of this code finds the shared object that holds it. An empty result makes
  // RegisterClass refuse.
  if (::dladdr(reinterpret_cast<void*>(&ModulePath), &info) == 0 || info.dli_fname == nullptr) return {};
  char resolved[PATH_MAX];
  // realpath turns a relative or linked name into the full path; if it fails, the name dladdr gave
  // is kept.
  return ::realpath(info.dli_fname, resolved) != nullptr ? std::string(resolved) : std::string(info.dli_fname);
}

com::HRESULT RegisterClass(const TClassRegistration& registration, const std::string& libraryPath) {
  if (libraryPath.empty()) return com::SELFREG_E_CLASS;
  const std::string classKey = ClassKeyPath(registration.ClassId);
  bool done = SetDefaultValue(classKey, "", registration.Description, false) &&
              SetDefaultValue(classKey + "\\InprocServer32", "", libraryPath, false) &&
              SetDefaultValue(classKey + "\\ProgID", "", registration.ProgId, false) &&
              SetDefaultValue(registration.ProgId, "", registration.Description, false) &&
              SetDefaultValue(registration.ProgId + "\\Clsid", "", com::GuidToString(registration.ClassId), false);
  // Once done is false nothing more is written. Because keepExisting is set, a setting stored as
  // 60 stays 60 when registration offers a default of 30 again.
  for (const auto& [name, value] : registration.DefaultSettings) {
    done = done && SetDefaultValue(classKey, name, value, true);
  }
  return done ? com::S_OK : com::SELFREG_E_CLASS;
}

com::HRESULT UnregisterClass(const TClassRegistration& registration) {
  const bool done = DeleteTree(ClassKeyPath(registration.ClassId)) && DeleteTree(registration.ProgId);
  return done ? com::S_OK : com::SELFREG_E_CLASS;
}

std::optional<std::string> ReadClassSetting(const com::CLSID& classId, std::string_view name) {
  reg::HKEY key{};
  if (reg::RegOpenKeyEx(reg::HKEY_CLASSES_ROOT, ClassKeyPath(classId), reg::KEY_READ, &key) != reg::ERROR_SUCCESS) {
    return std::nullopt;
  }
  reg::DWORD type = 0;
  std::string data;
  const reg::LONG read = reg::RegQueryValueBytes(key, name, &type, &data);
  reg::RegCloseKey(key);
  if (read != reg::ERROR_SUCCESS) return std::nullopt;
  if (type == reg::REG_SZ || type == reg::REG_EXPAND_SZ) {
    // A stored string may carry its terminating zero, so the text is cut at the first zero.
    const std::size_t zero = data.find('\0');
    if (zero != std::string::npos) data.resize(zero);
    return data;
  }
  // A DWORD is its four bytes in host order, shown in decimal: a stored 30 reads as "30".
  if (type == reg::REG_DWORD && data.size() == 4) {
    std::uint32_t value = 0;
    std::memcpy(&value, data.data(), 4);
    return std::to_string(value);
  }
  return std::nullopt;
}

long long ReadClassNumber(const com::CLSID& classId, std::string_view name, long long fallback, long long low,
                          long long high) {
  const std::optional<std::string> text = ReadClassSetting(classId, name);
  if (!text || text->empty()) return fallback;
  long long value = 0;
  const auto result = std::from_chars(text->data(), text->data() + text->size(), value);
  // Every character must be used and the value must lie in [low, high]. With a range of 1 to 100,
  // "0", "12 " and "abc" all raise EError.
  if (result.ec != std::errc() || result.ptr != text->data() + text->size() || value < low || value > high) {
    throw EError("The setting \"" + std::string(name) + "\" under " + ClassKeyText(classId) + " must be a number from " +
                 std::to_string(low) + " to " + std::to_string(high) + ", not \"" + *text + "\"");
  }
  return value;
}

std::string ClassKeyText(const com::CLSID& classId) { return "HKEY_CLASSES_ROOT\\" + ClassKeyPath(classId); }

}  // namespace ss::intercept
