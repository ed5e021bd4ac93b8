/*
 * Writes values into the settings key below HKEY_LOCAL_MACHINE through the registry layer, and
 * reads the whole key back as a map from section to values. Each Put call creates its section key
 * if needed, writes one value and closes the key again, so the Put calls can come in any order.
 * Stored turns each value into text: a four-byte REG_DWORD as decimal, any other type as its bytes
 * with the trailing zero removed.
 */
#include "StoreHelpers.h"

#include <stdexcept>

namespace ss::dispatch::test {

namespace reg = registry;

namespace {

reg::HKEY CreateSection(const std::string& section) {
  reg::HKEY key{};
  // An empty section names the settings key itself, so a value can be put directly there instead
  // of in a subkey.
  const std::string path = section.empty() ? std::string(kSettingsPath) : std::string(kSettingsPath) + "\\" + section;
  if (reg::RegCreateKeyEx(reg::HKEY_LOCAL_MACHINE, path, reg::KEY_ALL_ACCESS, &key) != reg::ERROR_SUCCESS)
    throw std::runtime_error("cannot create " + path);
  return key;
}

}  // namespace

void PutString(const std::string& section, const std::string& name, const std::string& text, reg::DWORD type) {
  reg::HKEY key = CreateSection(section);
  std::string data = text;
  // The stored size counts the added zero, so "ab" is written as 3 bytes; Stored drops the zero
  // again when it reads the value back.
  data.push_back('\0');
  reg::RegSetValueEx(key, name, type, reinterpret_cast<const reg::BYTE*>(data.data()),
                     static_cast<reg::DWORD>(data.size()));
  reg::RegCloseKey(key);
}

void PutDword(const std::string& section, const std::string& name, reg::DWORD value) {
  reg::HKEY key = CreateSection(section);
  reg::RegSetValueEx(key, name, reg::REG_DWORD, reinterpret_cast<const reg::BYTE*>(&value), sizeof value);
  reg::RegCloseKey(key);
}

void PutSection(const std::string& section) { reg::RegCloseKey(CreateSection(section)); }

TStoredSettings Stored() {
  TStoredSettings settings;
  reg::HKEY root{};
  if (reg::RegOpenKeyEx(reg::HKEY_LOCAL_MACHINE, kSettingsPath, reg::KEY_READ, &root) != reg::ERROR_SUCCESS)
    return settings;
  std::string section;
  for (reg::DWORD i = 0; reg::RegEnumKeyEx(root, i, &section) == reg::ERROR_SUCCESS; ++i) {
    reg::HKEY key{};
    // The section gets an entry before it is opened, so a section that cannot be opened, or has no
    // values, still shows up with an empty list.
    auto& values = settings[section];
    if (reg::RegOpenKeyEx(root, section, reg::KEY_READ, &key) != reg::ERROR_SUCCESS) continue;
    std::string name, data;
    reg::DWORD type = 0;
    for (reg::DWORD j = 0; reg::RegEnumValue(key, j, &name, &type, &data) == reg::ERROR_SUCCESS; ++j) {
      TStoredValue value{type, {}};
      if (type == reg::REG_DWORD && data.size() == 4) {
        reg::DWORD number = 0;
        // Assembles the value little-endian, from the last byte down: the bytes 01 00 00 00 give
        // 1.
        for (int b = 3; b >= 0; --b) number = number << 8 | static_cast<std::uint8_t>(data[b]);
        value.Text = std::to_string(number);
      } else {
        // A string keeps its terminating zero in the data.
        if (data.empty() || data.back() != '\0') value.Text = "<no terminating zero>";
        else value.Text = data.substr(0, data.size() - 1);
      }
      values.emplace_back(name, value);
    }
    reg::RegCloseKey(key);
  }
  reg::RegCloseKey(root);
  return settings;
}

std::vector<std::pair<std::string, TStoredValue>> Texts(
    std::initializer_list<std::pair<const char*, const char*>> values) {
  std::vector<std::pair<std::string, TStoredValue>> result;
  for (const auto& [name, text] : values) result.emplace_back(name, TStoredValue{reg::REG_SZ, text});
  return result;
}

}  // namespace ss::dispatch::test
