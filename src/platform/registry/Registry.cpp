/*
 * Wraps the handle-based registry calls in an accessor that keeps one open current key together
 * with its path text. BaseKey picks the handle a path starts from, and FullPath works out the path
 * text to remember. Open swaps in the new handle only after it has opened, so a failed open leaves
 * the old key current. Value reads and writes go to the current key; string reads cut at the first
 * zero, and write failures raise EError.
 */
#include "platform/registry/Registry.h"

#include "platform/base/Errors.h"
#include "platform/text/Text.h"

namespace ss::registry {

TRegistry::TRegistry(REGSAM access) : FAccess(access) {}

TRegistry::~TRegistry() { CloseKey(); }

void TRegistry::SetRootKey(HKEY root) {
  CloseKey();
  FRootKey = root;
}

HKEY TRegistry::BaseKey(std::string_view& key) const {
  // A leading "\" means the path starts at the root; it is stripped here because the Reg* calls
  // take a path relative to the returned handle.
  if (!key.empty() && key.front() == '\\') {
    key.remove_prefix(1);
    return FRootKey;
  }
  return FCurrentKey != HKEY{} ? FCurrentKey : FRootKey;
}

std::string TRegistry::FullPath(std::string_view key) const {
  const bool relative = key.empty() || key.front() != '\\';
  if (!relative) key.remove_prefix(1);
  if (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  // With current path "SOFTWARE\Corvane", "Socket Server\" gives "SOFTWARE\Corvane\Socket Server"
  // and "\SYSTEM" gives "SYSTEM". An empty relative key keeps the current path.
  if (!relative || FCurrentKey == HKEY{} || FCurrentPath.empty()) return std::string(key);
  if (key.empty()) return FCurrentPath;
  return FCurrentPath + "\\" + std::string(key);
}

bool TRegistry::Open(std::string_view key, bool canCreate, REGSAM access) {
  // FullPath must see key before BaseKey strips its leading "\", because that backslash is what
  // tells it whether the path is absolute or relative.
  const std::string path = FullPath(key);
  HKEY base = BaseKey(key);
  HKEY opened{};
  const LONG rc = canCreate ? RegCreateKeyEx(base, key, access, &opened) : RegOpenKeyEx(base, key, access, &opened);
  if (rc != ERROR_SUCCESS) return false;
  // The new key is opened relative to the old current handle, so the old one is closed only after
  // the open has succeeded.
  CloseKey();
  FCurrentKey = opened;
  FCurrentPath = path;
  return true;
}

bool TRegistry::OpenKey(std::string_view key, bool canCreate) { return Open(key, canCreate, FAccess); }

bool TRegistry::OpenKeyReadOnly(std::string_view key) { return Open(key, false, KEY_READ); }

void TRegistry::CloseKey() {
  if (FCurrentKey != HKEY{}) RegCloseKey(FCurrentKey);
  FCurrentKey = HKEY{};
  FCurrentPath.clear();
}

void TRegistry::CreateKey(std::string_view key) {
  // Kept so the error message shows the path as the caller wrote it, including any leading "\".
  const std::string_view asGiven = key;
  HKEY base = BaseKey(key);
  HKEY created{};
  if (RegCreateKeyEx(base, key, FAccess, &created) != ERROR_SUCCESS)
    throw EError(text::Format("Failed to create key %.*s", static_cast<int>(asGiven.size()), asGiven.data()));
  RegCloseKey(created);
}

bool TRegistry::KeyExists(std::string_view key) {
  HKEY base = BaseKey(key);
  HKEY opened{};
  if (RegOpenKeyEx(base, key, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  RegCloseKey(opened);
  return true;
}

bool TRegistry::DeleteKey(std::string_view key) {
  HKEY base = BaseKey(key);
  HKEY opened{};
  if (RegOpenKeyEx(base, key, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  // Names first, then deletions: deleting while enumerating would skip keys.
  std::vector<std::string> names;
  std::string name;
  for (DWORD index = 0; RegEnumKeyEx(opened, index, &name) == ERROR_SUCCESS; ++index) names.push_back(name);
  bool ok = true;
  // Each child is deleted through its own accessor rooted at the opened handle, so its whole
  // subtree goes first. RegDeleteKey refuses a key that still has subkeys.
  for (const auto& child : names) {
    TRegistry below(FAccess);
    below.SetRootKey(opened);
    // The call comes before "&& ok" so it is never short-circuited: every child is tried even
    // after one has failed.
    ok = below.DeleteKey(child) && ok;
  }
  RegCloseKey(opened);
  return RegDeleteKey(base, key) == ERROR_SUCCESS && ok;
}

std::vector<std::string> TRegistry::GetKeyNames() {
  std::vector<std::string> names;
  if (FCurrentKey == HKEY{}) return names;
  std::string name;
  for (DWORD index = 0; RegEnumKeyEx(FCurrentKey, index, &name) == ERROR_SUCCESS; ++index) names.push_back(name);
  return names;
}

std::vector<std::string> TRegistry::GetValueNames() {
  std::vector<std::string> names;
  if (FCurrentKey == HKEY{}) return names;
  std::string name;
  for (DWORD index = 0; RegEnumValue(FCurrentKey, index, &name) == ERROR_SUCCESS; ++index) names.push_back(name);
  return names;
}

bool TRegistry::HasSubKeys() {
  DWORD count = 0;
  return FCurrentKey != HKEY{} && RegQueryInfoKey(FCurrentKey, &count, nullptr) == ERROR_SUCCESS && count > 0;
}

bool TRegistry::ValueExists(std::string_view name) {
  return FCurrentKey != HKEY{} && RegQueryValueEx(FCurrentKey, name, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

std::string TRegistry::ReadString(std::string_view name) {
  DWORD type = REG_NONE;
  std::string data;
  if (FCurrentKey == HKEY{} || RegQueryValueBytes(FCurrentKey, name, &type, &data) != ERROR_SUCCESS) return {};
  if (type != REG_SZ && type != REG_EXPAND_SZ)
    throw EError(text::Format("Invalid data type for '%.*s'", static_cast<int>(name.size()), name.data()));
  // The value is cut at its first zero, so "211\0" reads as "211"; data without a zero is returned
  // whole.
  data.resize(data.find('\0') == std::string::npos ? data.size() : data.find('\0'));
  return data;
}

std::int32_t TRegistry::ReadInteger(std::string_view name, std::int32_t defaultValue) {
  // The existence check keeps a missing value at defaultValue. A value of another type still
  // raises, through ReadString.
  if (!ValueExists(name)) return defaultValue;
  std::int32_t value = defaultValue;
  return text::TryStrToInt(ReadString(name), value) ? value : defaultValue;
}

void TRegistry::WriteString(std::string_view name, std::string_view value) {
  if (FCurrentKey == HKEY{} || RegSetStringValue(FCurrentKey, name, value) != ERROR_SUCCESS)
    throw EError(text::Format("Failed to set data for '%.*s'", static_cast<int>(name.size()), name.data()));
}

bool TRegistry::DeleteValue(std::string_view name) {
  return FCurrentKey != HKEY{} && RegDeleteValue(FCurrentKey, name) == ERROR_SUCCESS;
}

}  // namespace ss::registry
