// The registry calls over the hives: handle bookkeeping, access checks and
// the key/value operations on the hive trees.
#include "platform/registry/RegistryApi.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/registry/Hive.h"
#include "platform/registry/RegistryGeneration.h"

namespace ss::registry {
namespace {

// Handle numbers start at 2^32, so a pointer-sized integer must hold more than 32 bits.
static_assert(sizeof(std::uintptr_t) >= 8, "handle numbers need 64 bits");

// What a handle stands for: a key of a hive, by its path from the hive root
// (so a key deleted and made again, even by another process, is found again).
struct TOpenKey {
  THive* Hive = nullptr;
  // Names in the case they were stored with, from the hive root; an empty path is the root itself.
  std::vector<std::string> Path;
  // The rights asked for when the handle was opened. Each call tests them with Allows, and they
  // are not compared with the rights of the base handle.
  REGSAM Access = 0;
};

// Open handles of the process. Numbers are never reused and never meet the
// predefined roots, so a closed handle is refused instead of reaching
// another key.
class THandleTable {
 public:
  HKEY Add(TOpenKey key) {
    std::lock_guard lock(FMutex);
    // The counter only grows, so each Add returns a number distinct from every earlier one,
    // including handles already closed.
    const HKEY handle{FNext++};
    // The entry is a shared pointer to a const record, so a caller that found it keeps using it
    // even if another thread closes the handle meanwhile.
    FKeys.emplace(static_cast<std::uintptr_t>(handle), std::make_shared<const TOpenKey>(std::move(key)));
    return handle;
  }
  std::shared_ptr<const TOpenKey> Find(HKEY handle) {
    std::lock_guard lock(FMutex);
    const auto it = FKeys.find(static_cast<std::uintptr_t>(handle));
    return it == FKeys.end() ? nullptr : it->second;
  }
  bool Remove(HKEY handle) {
    std::lock_guard lock(FMutex);
    return FKeys.erase(static_cast<std::uintptr_t>(handle)) != 0;
  }

 private:
  std::mutex FMutex;
  std::uintptr_t FNext = std::uintptr_t{1} << 32;  // guarded by FMutex
  std::unordered_map<std::uintptr_t, std::shared_ptr<const TOpenKey>> FKeys;  // guarded by FMutex
};

THandleTable& Handles() {
  static THandleTable table;  // process-wide, like the handles it numbers
  return table;
}

// The key behind a handle, or null (ERROR_INVALID_HANDLE).
std::shared_ptr<const TOpenKey> Resolve(HKEY key) {
  // A predefined root gets a fresh record with an empty path and every right, so roots need no
  // table entry and need not be closed.
  if (THive* hive = HiveOf(key)) return std::make_shared<const TOpenKey>(TOpenKey{hive, {}, KEY_ALL_ACCESS});
  return Handles().Find(key);
}

// Every bit of right must be present: KEY_READ access passes KEY_QUERY_VALUE but fails
// KEY_SET_VALUE.
bool Allows(const TOpenKey& key, REGSAM right) { return (key.Access & right) == right; }

std::vector<std::string> Join(const std::vector<std::string>& base, const std::vector<std::string>& more) {
  std::vector<std::string> path = base;
  path.insert(path.end(), more.begin(), more.end());
  return path;
}

// Runs body over the key a handle stands for, read-only.
template <class TBody>
LONG ReadKey(const TOpenKey& key, TBody body) {
  return key.Hive->Read([&](const TKeyNode& root) -> LONG {
    const TKeyNode* node = root.Find(key.Path);
    // A handle holds a path rather than a node, so a key removed since it was opened is reported
    // as ERROR_KEY_DELETED.
    return node ? body(*node) : ERROR_KEY_DELETED;
  });
}

// Runs body over the key a handle stands for, as a change of its hive.
template <class TBody>
LONG ChangeKey(const TOpenKey& key, TBody body) {
  return key.Hive->Change([&](TKeyNode& root) -> LONG {
    TKeyNode* node = root.Find(key.Path);
    return node ? body(*node) : ERROR_KEY_DELETED;
  });
}

// The names of the key at path in the case they were created with.
std::vector<std::string> StoredNames(const TKeyNode& root, const std::vector<std::string>& path) {
  std::vector<std::string> names;
  const TKeyNode* node = &root;
  for (const auto& name : path) {
    node = node->FindSubKey(name);
    // Callers pass only paths already found under the same lock, so each step finds its node and
    // picks up that node's stored case.
    names.push_back(node->Name());
  }
  return names;
}

}  // namespace

LONG RegOpenKeyEx(HKEY key, std::string_view subKey, REGSAM access, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = HKEY{};
  const auto base = Resolve(key);
  if (!base) return ERROR_INVALID_HANDLE;
  std::vector<std::string> names;
  if (const LONG rc = SplitKeyPath(subKey, names); rc != ERROR_SUCCESS) return rc;
  std::vector<std::string> path;
  const LONG rc = base->Hive->Read([&](const TKeyNode& root) -> LONG {
    // The handle's own key is checked first, so a deleted base gives ERROR_KEY_DELETED instead of
    // ERROR_FILE_NOT_FOUND for the subkey.
    if (!root.Find(base->Path)) return ERROR_KEY_DELETED;
    const std::vector<std::string> full = Join(base->Path, names);
    if (!root.Find(full)) return ERROR_FILE_NOT_FOUND;
    // Stores the names in their created case: "software\corvane" opens as {"SOFTWARE","Corvane"}
    // when the keys were made that way.
    path = StoredNames(root, full);
    return ERROR_SUCCESS;
  });
  // The handle is numbered outside the hive lock; the path stays valid afterwards because it is
  // looked up again on every use.
  if (rc == ERROR_SUCCESS) *result = Handles().Add(TOpenKey{base->Hive, std::move(path), access});
  return rc;
}

LONG RegCreateKeyEx(HKEY key, std::string_view subKey, REGSAM access, HKEY* result, DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = HKEY{};
  const auto base = Resolve(key);
  if (!base) return ERROR_INVALID_HANDLE;
  std::vector<std::string> names;
  if (const LONG rc = SplitKeyPath(subKey, names); rc != ERROR_SUCCESS) return rc;
  const std::vector<std::string> full = Join(base->Path, names);
  // The depth limit applies to the whole path: a base three keys deep can add at most kMaxKeyDepth
  // minus three names.
  if (full.size() > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
  std::vector<std::string> path;
  bool created = false;
  // An existing key is opened without touching the file.
  LONG rc = base->Hive->Read([&](const TKeyNode& root) -> LONG {
    if (!root.Find(base->Path)) return ERROR_KEY_DELETED;
    if (!root.Find(full)) return ERROR_FILE_NOT_FOUND;
    path = StoredNames(root, full);
    return ERROR_SUCCESS;
  });
  // Only a missing key needs the create right and a change of the hive; any other failure from the
  // read is returned unchanged.
  if (rc == ERROR_FILE_NOT_FOUND) {
    if (!Allows(*base, KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    rc = base->Hive->Change([&](TKeyNode& root) -> LONG {
      // The base is looked up again under the change lock, since it may have been deleted after
      // the read.
      TKeyNode* node = root.Find(base->Path);
      if (!node) return ERROR_KEY_DELETED;
      // created ends as the result for the last name. It is false when another caller made the key
      // between the read and the change, so the disposition then reads REG_OPENED_EXISTING_KEY.
      for (const auto& name : names) node = &node->AddSubKey(name, &created);
      path = StoredNames(root, full);
      return ERROR_SUCCESS;
    });
  }
  if (rc != ERROR_SUCCESS) return rc;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = Handles().Add(TOpenKey{base->Hive, std::move(path), access});
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  // Closing a predefined root succeeds and changes nothing, since roots are never in the table.
  if (HiveOf(key)) return ERROR_SUCCESS;
  return Handles().Remove(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegEnumKeyEx(HKEY key, DWORD index, std::string* name) {
  const auto open = Resolve(key);
  if (!open) return ERROR_INVALID_HANDLE;
  if (!Allows(*open, KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  return ReadKey(*open, [&](const TKeyNode& node) -> LONG {
    if (index >= node.SubKeys().size()) return ERROR_NO_MORE_ITEMS;
    // std::next walks the map from its start, so each call costs index steps, and names come in
    // CompareKeyNames order.
    if (name) *name = std::next(node.SubKeys().begin(), index)->second->Name();
    return ERROR_SUCCESS;
  });
}

LONG RegEnumValue(HKEY key, DWORD index, std::string* name, DWORD* type, std::string* data) {
  const auto open = Resolve(key);
  if (!open) return ERROR_INVALID_HANDLE;
  if (!Allows(*open, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  return ReadKey(*open, [&](const TKeyNode& node) -> LONG {
    if (index >= node.Values().size()) return ERROR_NO_MORE_ITEMS;
    const TValueEntry& value = node.Values()[index];
    if (name) *name = value.Name;
    if (type) *type = value.Type;
    if (data) *data = value.Data;
    return ERROR_SUCCESS;
  });
}

LONG RegQueryInfoKey(HKEY key, DWORD* subKeys, DWORD* values) {
  const auto open = Resolve(key);
  if (!open) return ERROR_INVALID_HANDLE;
  // The counts need KEY_QUERY_VALUE, as reading values does, not KEY_ENUMERATE_SUB_KEYS.
  if (!Allows(*open, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  return ReadKey(*open, [&](const TKeyNode& node) -> LONG {
    if (subKeys) *subKeys = static_cast<DWORD>(node.SubKeys().size());
    if (values) *values = static_cast<DWORD>(node.Values().size());
    return ERROR_SUCCESS;
  });
}

LONG RegQueryValueEx(HKEY key, std::string_view valueName, DWORD* type, BYTE* data, DWORD* dataSize) {
  if (data && !dataSize) return ERROR_INVALID_PARAMETER;
  std::string bytes;
  if (const LONG rc = RegQueryValueBytes(key, valueName, type, &bytes); rc != ERROR_SUCCESS) return rc;
  const auto size = static_cast<DWORD>(bytes.size());
  // *dataSize always receives the needed size. With data null the call only measures. A 5-byte
  // value with room 4 gives ERROR_MORE_DATA, *dataSize 5, and nothing copied.
  const DWORD room = dataSize ? *dataSize : 0;
  if (dataSize) *dataSize = size;
  if (!data) return ERROR_SUCCESS;
  if (room < size) return ERROR_MORE_DATA;
  if (size) std::memcpy(data, bytes.data(), size);
  return ERROR_SUCCESS;
}

LONG RegQueryValueBytes(HKEY key, std::string_view valueName, DWORD* type, std::string* data) {
  const auto open = Resolve(key);
  if (!open) return ERROR_INVALID_HANDLE;
  if (!Allows(*open, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  return ReadKey(*open, [&](const TKeyNode& node) -> LONG {
    const TValueEntry* value = node.FindValue(valueName);
    if (!value) return ERROR_FILE_NOT_FOUND;
    if (type) *type = value->Type;
    if (data) *data = value->Data;
    return ERROR_SUCCESS;
  });
}

LONG RegQueryValue(HKEY key, std::string_view subKey, std::string* text) {
  const auto open = Resolve(key);
  if (!open) return ERROR_INVALID_HANDLE;
  std::vector<std::string> names;
  if (const LONG rc = SplitKeyPath(subKey, names); rc != ERROR_SUCCESS) return rc;
  // names is resolved below the handle's key, and an empty subKey means the handle's key itself.
  return ReadKey(*open, [&](const TKeyNode& node) -> LONG {
    const TKeyNode* target = node.Find(names);
    if (!target) return ERROR_FILE_NOT_FOUND;
    // A key without a default value gives "" and success. A string default is cut at its first
    // zero, so "abc\0" gives "abc"; any other type gives ERROR_INVALID_DATA.
    const TValueEntry* value = target->FindValue("");
    std::string result;
    if (value) {
      if (value->Type != REG_SZ && value->Type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
      result = value->Data.substr(0, value->Data.find('\0'));
    }
    if (text) *text = std::move(result);
    return ERROR_SUCCESS;
  });
}

LONG RegSetValueEx(HKEY key, std::string_view valueName, DWORD type, const BYTE* data, DWORD dataSize) {
  // A null data pointer with size zero stores an empty value.
  if (!data && dataSize) return ERROR_INVALID_PARAMETER;
  if (valueName.size() > kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
  const auto open = Resolve(key);
  if (!open) return ERROR_INVALID_HANDLE;
  if (!Allows(*open, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  const std::string bytes = data ? std::string(reinterpret_cast<const char*>(data), dataSize) : std::string();
  // Storing what is there already leaves the file alone (registration is
  // renewed at every start, mostly with the same data).
  const LONG same = ReadKey(*open, [&](const TKeyNode& node) -> LONG {
    const TValueEntry* value = node.FindValue(valueName);
    // Both type and bytes must match; the same bytes under another type still count as a change.
    return value && value->Type == type && value->Data == bytes ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
  if (same == ERROR_SUCCESS) return ERROR_SUCCESS;
  // The value is set by name whether or not it changed between the check and this change.
  return ChangeKey(*open, [&](TKeyNode& node) -> LONG {
    node.SetValue(valueName, type, bytes);
    return ERROR_SUCCESS;
  });
}

LONG RegSetStringValue(HKEY key, std::string_view valueName, std::string_view text) {
  std::string data(text);
  // The stored zero is part of the data, so "211" is stored as four bytes.
  data.push_back('\0');
  return RegSetValueEx(key, valueName, REG_SZ, reinterpret_cast<const BYTE*>(data.data()),
                       static_cast<DWORD>(data.size()));
}

LONG RegDeleteValue(HKEY key, std::string_view valueName) {
  const auto open = Resolve(key);
  if (!open) return ERROR_INVALID_HANDLE;
  if (!Allows(*open, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  // Look first, so deleting a missing value does not rewrite the file.
  LONG rc = ReadKey(*open, [&](const TKeyNode& node) -> LONG {
    return node.FindValue(valueName) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
  if (rc != ERROR_SUCCESS) return rc;
  // The value is removed under the change lock and tested again, since another caller may have
  // deleted it after the read.
  return ChangeKey(*open, [&](TKeyNode& node) -> LONG {
    return node.RemoveValue(valueName) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  });
}

LONG RegDeleteKey(HKEY key, std::string_view subKey) {
  const auto open = Resolve(key);
  if (!open) return ERROR_INVALID_HANDLE;
  std::vector<std::string> names;
  if (const LONG rc = SplitKeyPath(subKey, names); rc != ERROR_SUCCESS) return rc;
  const std::vector<std::string> full = Join(open->Path, names);
  if (full.empty()) return ERROR_ACCESS_DENIED;  // a hive root stays
  // full has at least one name here, so the parent path is full without its last name.
  const std::vector<std::string> parentPath(full.begin(), full.end() - 1);
  // Only keys without subkeys are deleted; TRegistry::DeleteKey empties a subtree from its deepest
  // keys up. check runs under the read lock first, so a refused delete does not change the hive.
  const auto check = [&](const TKeyNode& root) -> LONG {
    if (!root.Find(open->Path)) return ERROR_KEY_DELETED;
    const TKeyNode* target = root.Find(full);
    if (!target) return ERROR_FILE_NOT_FOUND;
    return target->SubKeys().empty() ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
  };
  if (const LONG rc = open->Hive->Read(check); rc != ERROR_SUCCESS) return rc;
  return open->Hive->Change([&](TKeyNode& root) -> LONG {
    // The check runs again under the change lock, because the tree may have changed since the
    // read.
    if (const LONG rc = check(root); rc != ERROR_SUCCESS) return rc;
    // The target was just found, so its parent exists and the removal always finds the name.
    root.Find(parentPath)->RemoveSubKey(full.back());
    return ERROR_SUCCESS;
  });
}

// A hive's file path comes from HivePathOf, for roots only.
std::string HiveFilePath(HKEY root) { return HivePathOf(root); }

std::string HiveError(HKEY root) {
  // A handle that HiveOf does not map to a hive gives "" here and 0 below.
  THive* hive = HiveOf(root);
  return hive ? hive->Error() : std::string();
}

std::uint64_t RegistryGeneration(HKEY root) {
  THive* hive = HiveOf(root);
  return hive ? hive->Generation() : 0;
}

}  // namespace ss::registry
