#include "protocol/ClassRegistration.h"

#include "platform/comrt/ClassCache.h"
#include "platform/registry/RegistryApi.h"

namespace ss::protocol {

namespace reg = ss::registry;

namespace {

constexpr const char* kClassesKey = "CLSID";

// An open key that closes itself.
class TOpenKey {
 public:
  TOpenKey(reg::HKEY parent, std::string_view path) {
    if (reg::RegOpenKeyEx(parent, path, reg::KEY_READ, &FKey) != reg::ERROR_SUCCESS) FKey = reg::HKEY{};
  }
  ~TOpenKey() {
    if (FKey != reg::HKEY{}) reg::RegCloseKey(FKey);
  }
  TOpenKey(const TOpenKey&) = delete;
  TOpenKey& operator=(const TOpenKey&) = delete;
  explicit operator bool() const noexcept { return FKey != reg::HKEY{}; }
  reg::HKEY Get() const noexcept { return FKey; }

 private:
  reg::HKEY FKey{};
};

// A string value read as the registration test reads it.
std::string ReadShortString(reg::HKEY key, std::string_view name) {
  reg::BYTE data[kMaxRegistrationValue];
  reg::DWORD size = sizeof data;
  reg::DWORD type = reg::REG_NONE;
  if (reg::RegQueryValueEx(key, name, &type, data, &size) != reg::ERROR_SUCCESS) return {};
  if (type != reg::REG_SZ && type != reg::REG_EXPAND_SZ) return {};
  std::string text(reinterpret_cast<const char*>(data), size);
  if (const auto zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
  return text;
}

// Whether the subkey exists (its default value can be read).
bool HasSubKey(reg::HKEY key, const std::string& path) {
  std::string ignored;
  return reg::RegQueryValue(key, path, &ignored) == reg::ERROR_SUCCESS;
}

// The registered-for-access test of the list: the named value of the class
// key, which is what registration writes, or the default value of a subkey of
// that name, as older registrations recorded it.
bool RegisteredFor(reg::HKEY classes, const std::string& classKey, const std::string& checkValue) {
  if (TOpenKey key(classes, classKey); key && ReadShortString(key.Get(), checkValue) == "1") return true;
  std::string value;
  return reg::RegQueryValue(classes, classKey + "\\" + checkValue, &value) == reg::ERROR_SUCCESS && value == "1";
}

}  // namespace

std::string ReadClassRegistrationValue(const com::CLSID& classId, std::string_view name) {
  return com::TClassCache::Instance().ClassValue(classId, name, [&]() -> std::string {
    TOpenKey key(reg::HKEY_CLASSES_ROOT, std::string(kClassesKey) + "\\" + com::GuidToString(classId));
    if (!key) return {};
    return ReadShortString(key.Get(), name);
  });
}

std::vector<std::string> ScanServerClassKeys(const std::string& checkValue) {
  std::vector<std::string> found;
  TOpenKey classes(reg::HKEY_CLASSES_ROOT, kClassesKey);
  if (!classes) return found;
  std::string name;
  for (reg::DWORD index = 0; reg::RegEnumKeyEx(classes.Get(), index, &name) == reg::ERROR_SUCCESS; ++index) {
    if (!checkValue.empty() && !RegisteredFor(classes.Get(), name, checkValue)) continue;
    if (HasSubKey(classes.Get(), name + "\\Control")) continue;
    if (!HasSubKey(classes.Get(), name + "\\ProgID") || !HasSubKey(classes.Get(), name + "\\TypeLib") ||
        !HasSubKey(classes.Get(), name + "\\Version") || !HasSubKey(classes.Get(), name + "\\Corvane Fennock")) {
      continue;
    }
    found.push_back(name);
  }
  return found;
}

}  // namespace ss::protocol
