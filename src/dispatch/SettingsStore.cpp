/*
 * Keeps settings as values in subkeys (sections) below one settings key, which the constructor
 * opens with full access, creating it if needed. Each read or write opens its section afresh in a
 * separate registry object. Reads fall back to the caller's default, and writes create the section
 * or raise an error.
 */
#include "dispatch/SettingsStore.h"

#include "platform/base/Errors.h"
#include "platform/text/Text.h"

namespace ss::dispatch {

TSettingsStore::TSettingsStore() : FRegistry(registry::KEY_ALL_ACCESS) {
  // The outcome is not examined: an unopened key reads as empty.
  FRegistry.OpenKey(kSettingsKey, true);
}

std::vector<std::string> TSettingsStore::ReadSections() { return FRegistry.GetKeyNames(); }

bool TSettingsStore::EraseSection(std::string_view section) {
  if (!IsOpen() || section.empty()) return false;
  return FRegistry.DeleteKey(section);
}

bool TSettingsStore::OpenSection(registry::TRegistry& key, std::string_view section, bool canCreate) {
  if (!IsOpen() || section.empty()) return false;
  // The path is a backslash, the settings key's current path and the section, so the separate key
  // object reaches the section below the settings key.
  std::string path = "\\" + FRegistry.CurrentPath() + "\\";
  path += section;
  return key.OpenKey(path, canCreate);
}

bool TSettingsStore::ValueExists(std::string_view section, std::string_view name) {
  registry::TRegistry key(registry::KEY_READ);
  return OpenSection(key, section, false) && key.ValueExists(name);
}

std::string TSettingsStore::ReadString(std::string_view section, std::string_view name,
                                       std::string_view defaultValue) {
  registry::TRegistry key(registry::KEY_READ);
  // The default is returned when either the section or the value is missing.
  if (!OpenSection(key, section, false) || !key.ValueExists(name)) return std::string(defaultValue);
  return key.ReadString(name);
}

std::int32_t TSettingsStore::ReadInteger(std::string_view section, std::string_view name,
                                         std::int32_t defaultValue) {
  registry::TRegistry key(registry::KEY_READ);
  if (!OpenSection(key, section, false)) return defaultValue;
  return key.ReadInteger(name, defaultValue);
}

bool TSettingsStore::ReadBool(std::string_view section, std::string_view name, bool defaultValue) {
  // Stored as an integer: any nonzero value reads true, and the default goes in as 1 or 0.
  return ReadInteger(section, name, defaultValue ? 1 : 0) != 0;
}

void TSettingsStore::WriteString(std::string_view section, std::string_view name, std::string_view value) {
  registry::TRegistry key(registry::KEY_ALL_ACCESS);
  if (!OpenSection(key, section, true)) {
    throw EError(text::Format("Failed to create key %.*s", static_cast<int>(section.size()), section.data()));
  }
  key.WriteString(name, value);
}

void TSettingsStore::WriteInteger(std::string_view section, std::string_view name, std::int32_t value) {
  // The integer is written as decimal text, so -5 is stored as "-5", under WriteString's
  // create-or-raise rule.
  WriteString(section, name, std::to_string(value));
}

void TSettingsStore::WriteBool(std::string_view section, std::string_view name, bool value) {
  WriteString(section, name, value ? "1" : "0");
}

}  // namespace ss::dispatch
