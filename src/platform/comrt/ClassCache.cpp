/*
 * Caches what activation reads under HKEY_CLASSES_ROOT: a ProgID's class id, a class's in-process
 * server path with a weak hold on its loaded library, and named values of a class. Each lookup
 * reads the hive generation first and checks the maps under FMutex through Refresh. It then does
 * any registry read or library load with the lock released, locks again, and stores the result
 * only if Refresh still accepts that same generation. A result read under a generation the cache
 * has already passed is returned but not kept.
 */
#include "platform/comrt/ClassCache.h"

#include "platform/registry/RegistryApi.h"
#include "platform/registry/RegistryGeneration.h"
#include "platform/text/Text.h"

namespace ss::com {
namespace {

// Taken before each registry read, so a change made during the read leaves the hive at a newer
// generation, and the next Refresh drops what was stored.
std::uint64_t ClassesGeneration() { return registry::RegistryGeneration(registry::HKEY_CLASSES_ROOT); }

// A ProgID as the registry matches it: ASCII letters in upper case.
std::u16string FoldedProgId(std::u16string_view progId) {
  std::u16string folded(progId);
  for (char16_t& c : folded) {
    // Only a to z change: "my.Prog" becomes "MY.PROG", and every other character is kept as it is.
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return folded;
}

}  // namespace

bool ReadClassesRootDefault(const std::string& subKey, std::string& value) {
  value.clear();
  // Both a failed query and an empty default value give false, so an empty registration reads like
  // a missing one.
  return registry::RegQueryValue(registry::HKEY_CLASSES_ROOT, subKey, &value) == registry::ERROR_SUCCESS &&
         !value.empty();
}

TClassCache& TClassCache::Instance() {
  static TClassCache cache;  // process-wide, like the libraries it names
  return cache;
}

bool TClassCache::Refresh(std::uint64_t generation) {
  // Example: with the cache at 5, a look at 4 returns false, a look at 5 keeps everything, and a
  // look at 6 clears both maps and moves the cache to 6.
  if (generation < FGeneration) return false;  // a look older than the cache's
  if (generation > FGeneration) {
    FClasses.clear();
    FProgIds.clear();
    FGeneration = generation;
  }
  return true;
}

TClassCache::TClassEntry& TClassCache::EntryOf(REFCLSID classId) {
  // A full map is cleared only to make room for a new class id; an id already present is returned
  // with its entry intact.
  if (FClasses.size() >= kMaxClasses && FClasses.find(classId) == FClasses.end()) FClasses.clear();
  return FClasses[classId];
}

bool TClassCache::ClassIdOf(std::u16string_view progId, CLSID& classId) {
  const std::uint64_t generation = ClassesGeneration();
  std::u16string folded = FoldedProgId(progId);
  {
    std::lock_guard lock(FMutex);
    if (Refresh(generation)) {
      if (const auto it = FProgIds.find(folded); it != FProgIds.end()) {
        classId = it->second;
        return true;
      }
    }
  }
  std::string text;
  CLSID found{};
  // The registry is read with the ProgID as given, not the folded key. A missing, empty or
  // unparsable value returns false and stores nothing.
  if (!ReadClassesRootDefault(text::Utf16ToUtf8(progId) + "\\Clsid", text) || FAILED(GuidFromString(text, found))) return false;
  classId = found;
  std::lock_guard lock(FMutex);
  if (Refresh(generation)) {
    if (FProgIds.size() >= kMaxProgIds) FProgIds.clear();
    FProgIds.emplace(std::move(folded), found);
  }
  return true;
}

HRESULT TClassCache::InprocLibraryOf(REFCLSID classId, std::shared_ptr<const TInprocLibrary>& library) {
  library.reset();
  const std::uint64_t generation = ClassesGeneration();
  std::string path;
  bool known = false;
  {
    std::lock_guard lock(FMutex);
    if (Refresh(generation)) {
      // A known entry whose library has been freed falls through with known set, so the stored
      // path is loaded again without a registry read.
      if (const auto it = FClasses.find(classId); it != FClasses.end() && it->second.InprocKnown) {
        known = true;
        path = it->second.InprocPath;
        library = it->second.Library.lock();
        if (library) return S_OK;
      }
    }
  }
  if (!known) ReadClassesRootDefault("CLSID\\" + GuidToString(classId) + "\\InprocServer32", path);
  HRESULT hr = REGDB_E_CLASSNOTREG;
  // An empty path is still stored below as known, so later lookups answer REGDB_E_CLASSNOTREG
  // without touching the registry.
  if (!path.empty()) {
    hr = LoadInprocServer(path, library);
    if (FAILED(hr)) return hr;  // not kept: the next creation reports it again
  }
  std::lock_guard lock(FMutex);
  if (Refresh(generation)) {
    TClassEntry& entry = EntryOf(classId);
    entry.InprocKnown = true;
    entry.InprocPath = path;
    entry.Library = library;
  }
  return hr;
}

std::string TClassCache::ClassValue(REFCLSID classId, std::string_view name,
                                    const std::function<std::string()>& read) {
  const std::uint64_t generation = ClassesGeneration();
  {
    std::lock_guard lock(FMutex);
    if (Refresh(generation)) {
      if (const auto it = FClasses.find(classId); it != FClasses.end()) {
        for (const auto& [stored, value] : it->second.Values) {
          if (stored == name) return value;
        }
      }
    }
  }
  std::string value = read();
  std::lock_guard lock(FMutex);
  if (Refresh(generation)) {
    auto& values = EntryOf(classId).Values;
    if (values.size() >= kMaxValuesPerClass) values.clear();
    values.emplace_back(std::string(name), value);
  }
  return value;
}

}  // namespace ss::com
