// TRegistry: the registry accessor the settings store and the registration
// code work through. It is rooted at a hive (HKEY_LOCAL_MACHINE unless told
// otherwise) and has at most one current key, opened by path: a path with a
// leading "\" starts at the root, any other path below the current key (or
// the root when none is open). Value operations act on the current key; with
// none open, values read as missing and writes fail.
//
// Reading a missing value gives the default; reading a value of the wrong
// type raises ss::EError "Invalid data type for '%s'". Write failures raise
// "Failed to set data for '%s'" and "Failed to create key %s".
//
// One TRegistry belongs to one thread at a time; any number of them may work
// at once on the same hives. The destructor closes the current key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/RegistryApi.h"

namespace ss::registry {

class TRegistry {
 public:
  explicit TRegistry(REGSAM access = KEY_ALL_ACCESS);
  ~TRegistry();
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  HKEY RootKey() const { return FRootKey; }
  // Closes the current key and roots the accessor at another hive.
  void SetRootKey(HKEY root);
  // The open current key, HKEY{} when none.
  HKEY CurrentKey() const { return FCurrentKey; }
  // Path of the current key from the root, without a leading "\".
  const std::string& CurrentPath() const { return FCurrentPath; }

  // Makes key the current key; with canCreate, creates it (and its path)
  // when missing. False when it cannot be opened; the current key then stays.
  bool OpenKey(std::string_view key, bool canCreate);
  bool OpenKeyReadOnly(std::string_view key);
  void CloseKey();
  // Creates key (relative as for OpenKey) without making it current.
  // Raises "Failed to create key %s" when it cannot be created.
  void CreateKey(std::string_view key);
  bool KeyExists(std::string_view key);
  // Deletes key with every key below it (deepest first). False when it, or
  // anything below it, could not be deleted.
  bool DeleteKey(std::string_view key);

  // Names of the current key's subkeys in registry order (by name, case of
  // letters ignored); empty when no key is open.
  std::vector<std::string> GetKeyNames();
  std::vector<std::string> GetValueNames();
  bool HasSubKeys();

  bool ValueExists(std::string_view name);
  // The value's text (REG_SZ or REG_EXPAND_SZ, unexpanded, up to its first
  // zero); "" when missing; any other type raises "Invalid data type for '%s'".
  std::string ReadString(std::string_view name);
  // The value's text as a 32-bit integer (text::TryStrToInt); defaultValue
  // when missing or when the text is not an integer. Wrong type raises as
  // ReadString does.
  std::int32_t ReadInteger(std::string_view name, std::int32_t defaultValue);
  // Stores text as REG_SZ with its terminating zero.
  void WriteString(std::string_view name, std::string_view value);
  bool DeleteValue(std::string_view name);

 private:
  // The key a path starts from, and the path without its leading "\".
  HKEY BaseKey(std::string_view& key) const;
  std::string FullPath(std::string_view key) const;
  bool Open(std::string_view key, bool canCreate, REGSAM access);

  REGSAM FAccess;
  HKEY FRootKey = HKEY_LOCAL_MACHINE;
  HKEY FCurrentKey{};
  std::string FCurrentPath;
};

}  // namespace ss::registry
