// Verbs for the settings tests: put values into the settings key as another
// program (or an older version) would have, and read back what a save left.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry/RegistryApi.h"

namespace ss::dispatch::test {

// The settings key's path below HKEY_LOCAL_MACHINE.
inline constexpr char kSettingsPath[] = "SOFTWARE\\Corvane\\Socket Server";

// A stored value: its type and its text (strings without their zero; a DWORD
// as decimal text).
struct TStoredValue {
  registry::DWORD Type = registry::REG_NONE;
  std::string Text;
  bool operator==(const TStoredValue&) const = default;
};
// Section -> values in the order they were created.
using TStoredSettings = std::map<std::string, std::vector<std::pair<std::string, TStoredValue>>>;

void PutString(const std::string& section, const std::string& name, const std::string& text,
               registry::DWORD type = registry::REG_SZ);
void PutDword(const std::string& section, const std::string& name, registry::DWORD value);
void PutSection(const std::string& section);
// Everything below the settings key, by section.
TStoredSettings Stored();
// A section's values as REG_SZ texts, in order.
std::vector<std::pair<std::string, TStoredValue>> Texts(
    std::initializer_list<std::pair<const char*, const char*>> values);

}  // namespace ss::dispatch::test
