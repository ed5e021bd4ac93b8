// TKeyNode: one registry key in memory, with its values and its subkeys.
//
// A hive is a tree of these, owned by its THive and changed only under the
// hive's lock. Names keep the case they were created with and are found
// without regard to the case of ASCII letters; subkeys are kept in the order
// the registry enumerates them (names compared with ASCII letters folded to
// upper case, so "211" < "8080" < "Settings" < "_x").
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/RegistryApi.h"

namespace ss::registry {

// <0, 0, >0 as a comes before, equals or follows b in enumeration order.
int CompareKeyNames(std::string_view a, std::string_view b);

struct TNameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return CompareKeyNames(a, b) < 0; }
};

struct TValueEntry {
  std::string Name;  // "" is the key's default value
  DWORD Type = REG_NONE;
  std::string Data;  // raw bytes
};

class TKeyNode {
 public:
  explicit TKeyNode(std::string name = {}) : FName(std::move(name)) {}

  const std::string& Name() const { return FName; }

  // Subkeys, in enumeration order.
  using TSubKeys = std::map<std::string, std::unique_ptr<TKeyNode>, TNameLess>;
  const TSubKeys& SubKeys() const { return FSubKeys; }
  TKeyNode* FindSubKey(std::string_view name);
  const TKeyNode* FindSubKey(std::string_view name) const;
  // The subkey of that name, made when missing; created tells which.
  TKeyNode& AddSubKey(std::string_view name, bool* created = nullptr);
  bool RemoveSubKey(std::string_view name);

  // Values, in the order they were first set.
  const std::vector<TValueEntry>& Values() const { return FValues; }
  const TValueEntry* FindValue(std::string_view name) const;
  void SetValue(std::string_view name, DWORD type, std::string data);
  bool RemoveValue(std::string_view name);

  // The key at path below this one (names as given, any case), or null.
  const TKeyNode* Find(const std::vector<std::string>& path) const;
  TKeyNode* Find(const std::vector<std::string>& path);

 private:
  std::string FName;
  std::vector<TValueEntry> FValues;
  TSubKeys FSubKeys;
};

// Splits a key path ("SOFTWARE\Corvane\Socket Server") into names. "" gives
// no names; one trailing "\" is allowed. Empty names, names longer than
// kMaxKeyNameLength, names holding control characters and more than
// kMaxKeyDepth names give ERROR_INVALID_PARAMETER.
LONG SplitKeyPath(std::string_view path, std::vector<std::string>& names);
bool IsValidKeyName(std::string_view name);

}  // namespace ss::registry
