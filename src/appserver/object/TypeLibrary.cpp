/*
 * Looks up classes and interfaces of a compiled-in type library by identifier, and writes or
 * deletes its registry entries. RegisterTypeLib writes the library keys first and then each
 * interface's keys. UnRegisterTypeLib removes interface keys and then the library's own keys, each
 * key's subkeys before the key itself.
 */
#include "appserver/object/TypeLibrary.h"

#include "platform/registry/RegistryApi.h"
#include "platform/text/Text.h"

namespace ss::appserver {

namespace reg = ss::registry;
using namespace com;

// Linear search; null when no class has that identifier.
const TTypeLibCoClass* TTypeLibrary::FindCoClass(const CLSID& classId) const {
  for (const TTypeLibCoClass& coClass : CoClasses)
    if (coClass.ClassId == classId) return &coClass;
  return nullptr;
}

const TTypeLibInterface* TTypeLibrary::FindInterface(const IID& iid) const {
  // Entries without type information are skipped and never match.
  for (const TTypeLibInterface& entry : Interfaces)
    if (entry.Info != nullptr && entry.Info->InterfaceId() == iid) return &entry;
  return nullptr;
}

namespace {

std::string VersionText(WORD major, WORD minor) { return text::Format("%u.%u", major, minor); }

// Example: version 1.0 gives TypeLib\{LIBID}\1.0, with the GUID in its string form.
std::string LibraryKey(const TTypeLibrary& library) {
  return "TypeLib\\" + GuidToString(library.LibId) + "\\" + VersionText(library.MajorVersion, library.MinorVersion);
}

// Creates or opens key under HKEY_CLASSES_ROOT and writes one string value; an empty name writes
// the key's default value. False when either step is refused.
bool SetDefault(const std::string& key, const std::string& name, const std::string& value) {
  reg::HKEY handle{};
  if (reg::RegCreateKeyEx(reg::HKEY_CLASSES_ROOT, key, reg::KEY_ALL_ACCESS, &handle) != reg::ERROR_SUCCESS)
    return false;
  const bool written = reg::RegSetStringValue(handle, name, value) == reg::ERROR_SUCCESS;
  reg::RegCloseKey(handle);
  return written;
}

}  // namespace

HRESULT RegisterTypeLib(const TTypeLibrary& library, const std::string& modulePath, const std::string& helpDir) {
  const std::string key = LibraryKey(library);
  // The locale is written in hex without padding: 0 gives "0", 0x409 gives "409".
  const std::string lcid = text::Format("%x", library.Lcid);
  // The && chain stops at the first refused write; entries written before it stay in the registry.
  bool ok = SetDefault(key, "", text::Utf16ToUtf8(library.HelpString)) &&
            SetDefault(key + "\\" + lcid + "\\win32", "", modulePath) && SetDefault(key + "\\FLAGS", "", "0") &&
            SetDefault(key + "\\HELPDIR", "", helpDir);
  for (const TTypeLibInterface& entry : library.Interfaces) {
    if (!ok) break;
    const std::string iface = "Interface\\" + GuidToString(entry.Info->InterfaceId());
    ok = SetDefault(iface, "", text::Utf16ToUtf8(entry.Info->Name())) &&
         SetDefault(iface + "\\ProxyStubClsid", "", GuidToString(CLSID_PSOAInterface)) &&
         SetDefault(iface + "\\ProxyStubClsid32", "", GuidToString(CLSID_PSOAInterface)) &&
         SetDefault(iface + "\\TypeLib", "", GuidToString(library.LibId)) &&
         SetDefault(iface + "\\TypeLib", "Version", VersionText(library.MajorVersion, library.MinorVersion));
  }
  return ok ? S_OK : TYPE_E_REGISTRYACCESS;
}

HRESULT UnRegisterTypeLib(const TTypeLibrary& library) {
  const std::string key = LibraryKey(library);
  reg::HKEY probe{};
  // Only the presence of the version key is checked; the results of the deletions below are
  // ignored and the answer is S_OK.
  if (reg::RegOpenKeyEx(reg::HKEY_CLASSES_ROOT, key, reg::KEY_READ, &probe) != reg::ERROR_SUCCESS)
    return TYPE_E_REGISTRYACCESS;
  reg::RegCloseKey(probe);
  for (const TTypeLibInterface& entry : library.Interfaces) {
    const std::string iface = "Interface\\" + GuidToString(entry.Info->InterfaceId());
    // Subkeys go first and the interface key itself, the empty suffix, last.
    for (const char* sub : {"\\ProxyStubClsid", "\\ProxyStubClsid32", "\\TypeLib", ""})
      reg::RegDeleteKey(reg::HKEY_CLASSES_ROOT, iface + sub);
  }
  const std::string lcid = text::Format("%x", library.Lcid);
  for (const std::string& sub : {key + "\\" + lcid + "\\win32", key + "\\" + lcid, key + "\\FLAGS",
                                 key + "\\HELPDIR", key, "TypeLib\\" + GuidToString(library.LibId)})
    reg::RegDeleteKey(reg::HKEY_CLASSES_ROOT, sub);  // a key other versions still use stays
  return S_OK;
}

}  // namespace ss::appserver
