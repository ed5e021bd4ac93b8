/*
 * Orders and looks up key names without regard to ASCII case, and keeps one key's values and
 * subkeys. Subkeys sit in a map ordered by CompareKeyNames, so a lookup finds "software" under
 * "SOFTWARE", and the map's order is the enumeration order. Values sit in a vector searched one by
 * one with text::EqualsNoCase. SplitKeyPath and IsValidKeyName turn a backslash path into checked
 * names for Find and for the registry calls.
 */
#include "platform/registry/KeyTree.h"

#include "platform/text/Text.h"

namespace ss::registry {
namespace {

// Only ASCII a to z are folded. Bytes from 0x80 up, such as UTF-8 sequences, are compared
// unchanged as unsigned values.
unsigned char Upper(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') ? static_cast<unsigned char>(u - 'a' + 'A') : u;
}

}  // namespace

// Folding to upper rather than lower case puts '_' (0x5F) after every letter, so "Settings" <
// "_x". When one name is a prefix of the other, the shorter comes first: "21" < "211" < "8080".
int CompareKeyNames(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = Upper(a[i]), y = Upper(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

TKeyNode* TKeyNode::FindSubKey(std::string_view name) {
  const auto it = FSubKeys.find(name);
  return it == FSubKeys.end() ? nullptr : it->second.get();
}

const TKeyNode* TKeyNode::FindSubKey(std::string_view name) const {
  const auto it = FSubKeys.find(name);
  return it == FSubKeys.end() ? nullptr : it->second.get();
}

// On a hit, the stored node and its original case are kept; for example, AddSubKey("software") on
// an existing "SOFTWARE" returns it with created false.
TKeyNode& TKeyNode::AddSubKey(std::string_view name, bool* created) {
  auto it = FSubKeys.find(name);
  if (created) *created = it == FSubKeys.end();
  if (it == FSubKeys.end())
    it = FSubKeys.emplace(std::string(name), std::make_unique<TKeyNode>(std::string(name))).first;
  return *it->second;
}

bool TKeyNode::RemoveSubKey(std::string_view name) {
  const auto it = FSubKeys.find(name);
  if (it == FSubKeys.end()) return false;
  FSubKeys.erase(it);
  return true;
}

const TValueEntry* TKeyNode::FindValue(std::string_view name) const {
  for (const auto& value : FValues)
    if (text::EqualsNoCase(value.Name, name)) return &value;
  return nullptr;
}

// Values keep their first-set position, so overwriting one does not move it in Values() or in
// RegEnumValue order.
void TKeyNode::SetValue(std::string_view name, DWORD type, std::string data) {
  for (auto& value : FValues)
    if (text::EqualsNoCase(value.Name, name)) {
      value.Type = type;  // the name keeps the case it was created with
      value.Data = std::move(data);
      return;
    }
  FValues.push_back(TValueEntry{std::string(name), type, std::move(data)});
}

bool TKeyNode::RemoveValue(std::string_view name) {
  for (auto it = FValues.begin(); it != FValues.end(); ++it)
    if (text::EqualsNoCase(it->Name, name)) {
      FValues.erase(it);
      return true;
    }
  return false;
}

const TKeyNode* TKeyNode::Find(const std::vector<std::string>& path) const {
  // An empty path finds this node itself.
  const TKeyNode* node = this;
  for (const auto& name : path)
    if (!(node = node->FindSubKey(name))) return nullptr;
  return node;
}

TKeyNode* TKeyNode::Find(const std::vector<std::string>& path) {
  // The non-const overload reuses the const walk; the cast only restores the constness this object
  // already lacks.
  return const_cast<TKeyNode*>(static_cast<const TKeyNode*>(this)->Find(path));
}

bool IsValidKeyName(std::string_view name) {
  if (name.empty() || name.size() > kMaxKeyNameLength) return false;
  for (const char c : name)
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

LONG SplitKeyPath(std::string_view path, std::vector<std::string>& names) {
  names.clear();
  // Only one trailing "\" is dropped: "A\" gives {"A"}, but "A\\" keeps an empty last name and
  // fails. A leading "\" also yields an empty first name and fails.
  if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
  if (path.empty()) return ERROR_SUCCESS;
  for (;;) {
    const std::size_t cut = path.find('\\');
    const std::string_view name = path.substr(0, cut);
    // Checking the count before adding allows exactly kMaxKeyDepth names and refuses the next one;
    // any failure also clears the names already split.
    if (!IsValidKeyName(name) || names.size() == kMaxKeyDepth) {
      names.clear();
      return ERROR_INVALID_PARAMETER;
    }
    names.emplace_back(name);
    if (cut == std::string_view::npos) return ERROR_SUCCESS;
    path.remove_prefix(cut + 1);
  }
}

}  // namespace ss::registry
