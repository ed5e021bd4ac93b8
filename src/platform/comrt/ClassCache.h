// TClassCache: what activation reads of class registrations under
// HKEY_CLASSES_ROOT, kept so that a creation does not walk the registry
// again: the class id a ProgID names, a class's in-process server (its
// library path and, while that library is loaded, the library), and values
// of a class's key asked for by name.
//
// Everything kept is dropped as soon as the hive's generation changes (a
// registration changed in this process or, seen by the hive file's identity,
// by another one such as regsvr), so a look-up costs one look at the hive
// file, and none inside a registry::TRegistryReadScope of the classes root.
//
// A loaded library is held by weak reference only: it goes when
// CoFreeUnusedLibraries lets it go, exactly as without the cache, and is
// loaded again through LoadInprocServer when next asked for.
//
// Names and class ids come from clients, so the cache is bounded: only
// ProgIDs that name a class are kept (by their text with ASCII letters folded,
// as the registry matches them), and past kMaxClasses classes or
// kMaxProgIds ProgIDs everything is dropped and read again.
//
// Process-wide (Instance); every member may be called from any thread. The
// registry is read and libraries loaded outside the cache's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/com/ComTypes.h"
#include "platform/comrt/InprocServer.h"

namespace ss::com {

// The default value of HKEY_CLASSES_ROOT\subKey, read from the registry
// itself; false when it is missing or empty.
bool ReadClassesRootDefault(const std::string& subKey, std::string& value);

class TClassCache {
 public:
  static constexpr std::size_t kMaxClasses = 512;
  static constexpr std::size_t kMaxProgIds = 512;
  // Values kept per class (the registration test asks for one).
  static constexpr std::size_t kMaxValuesPerClass = 4;

  static TClassCache& Instance();

  // The class id HKEY_CLASSES_ROOT\<progId>\Clsid names; false when the key is
  // missing, empty or holds no class id. The caller has checked that progId
  // names only its own key.
  bool ClassIdOf(std::u16string_view progId, CLSID& classId);
  // The class's in-process server library, loaded when it is not: S_OK,
  // REGDB_E_CLASSNOTREG when the class names none (no InprocServer32 or an
  // empty one), or LoadInprocServer's failure.
  HRESULT InprocLibraryOf(REFCLSID classId, std::shared_ptr<const TInprocLibrary>& library);
  // The value `name` of the class as read (called without the lock) returns
  // it; read is called again only after a registry change.
  std::string ClassValue(REFCLSID classId, std::string_view name, const std::function<std::string()>& read);

 private:
  struct TClassEntry {
    bool InprocKnown = false;  // InprocPath read under the current generation
    std::string InprocPath;    // "" when the class names no library
    std::weak_ptr<const TInprocLibrary> Library;
    std::vector<std::pair<std::string, std::string>> Values;  // name as asked, value
  };

  // Drops everything when the hive changed since the last look; false when
  // generation is older than what the cache holds (the caller then neither
  // uses nor fills it). Call with FMutex held, with the generation read
  // before any registry read whose result is kept.
  bool Refresh(std::uint64_t generation);
  TClassEntry& EntryOf(REFCLSID classId);

  std::mutex FMutex;
  std::uint64_t FGeneration = 0;                                    // guarded by FMutex
  std::unordered_map<CLSID, TClassEntry, GuidHash> FClasses;         // guarded by FMutex
  std::unordered_map<std::u16string, CLSID> FProgIds;                // guarded by FMutex; folded ProgID
};

}  // namespace ss::com
