// TSettingsStore: the server settings store, the registry key
// "\SOFTWARE\Corvane\Socket Server" under HKEY_LOCAL_MACHINE, read and written
// as sections (the key's direct subkeys) holding named string values.
//
// Encoding, the same for every value: strings are REG_SZ (REG_EXPAND_SZ is
// read too, unexpanded); integers are decimal text read as 32-bit signed
// numbers, text that does not convert reading as the default; booleans are
// "0" and "1", read as integers with the default 0 or 1, any non-zero number
// reading as true. A missing section or value reads as the default; a value
// of another registry type raises "Invalid data type for '%s'". Writing a
// value creates its section when missing ("Failed to create key %s"); a
// value that cannot be set raises "Failed to set data for '%s'". Values
// directly in the settings key are never read or written.
//
// The key is opened (created when missing) with full access at construction
// and closed by the destructor; when it cannot be opened the store reads as
// empty and every write fails. One store belongs to one thread (the main
// thread) at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/Registry.h"

namespace ss::dispatch {

class TSettingsStore {
 public:
  // The settings key, from the root of HKEY_LOCAL_MACHINE.
  static constexpr std::string_view kSettingsKey = "\\SOFTWARE\\Corvane\\Socket Server";

  TSettingsStore();
  TSettingsStore(const TSettingsStore&) = delete;
  TSettingsStore& operator=(const TSettingsStore&) = delete;

  // Whether the settings key could be opened.
  bool IsOpen() const { return FRegistry.CurrentKey() != registry::HKEY{}; }

  // Names of the sections in registry order (by name, case of letters
  // ignored); empty when the key is not open.
  std::vector<std::string> ReadSections();
  // Deletes a section with everything below it; false when it could not go.
  bool EraseSection(std::string_view section);

  // Whether the section holds a value of that name.
  bool ValueExists(std::string_view section, std::string_view name);
  std::string ReadString(std::string_view section, std::string_view name, std::string_view defaultValue);
  std::int32_t ReadInteger(std::string_view section, std::string_view name, std::int32_t defaultValue);
  bool ReadBool(std::string_view section, std::string_view name, bool defaultValue);

  void WriteString(std::string_view section, std::string_view name, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view name, std::int32_t value);
  void WriteBool(std::string_view section, std::string_view name, bool value);

 private:
  // Opens section below the settings key into key; false when it is missing.
  bool OpenSection(registry::TRegistry& key, std::string_view section, bool canCreate);

  registry::TRegistry FRegistry;
};

}  // namespace ss::dispatch
