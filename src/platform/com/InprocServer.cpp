/*
 * Caches loaded in-process server libraries by exact path text, each with its DllGetClassObject
 * and optional DllCanUnloadNow exports. LoadInprocServer returns a cached entry or loads, checks
 * and caches the library; UnloadUnusedInprocServers closes each one whose DllCanUnloadNow returns
 * S_OK. Both hold one mutex throughout, so loads and unloads never interleave, and failures are
 * also stored as the thread's error record.
 */
#include "platform/com/InprocServer.h"

#include <dlfcn.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "platform/com/ErrorInfo.h"
#include "platform/text/Text.h"

namespace ss::com {
namespace {

struct TLoadedLibrary {
  void* Handle;
  TDllGetClassObject GetClassObject;
  // Null when the library lacks this export; such a library is never unloaded.
  TDllCanUnloadNow CanUnloadNow;
};

class TLibraryCache {
 public:
  static TLibraryCache& Instance() {
    static TLibraryCache cache;
    return cache;
  }
  std::mutex Lock;
  std::map<std::string, TLoadedLibrary> Libraries;  // guarded by Lock
};

HRESULT Refuse(HRESULT code, const std::string& why) {
  TErrorRecord record;
  record.Source = u"CoGetClassObject";
  record.Description = text::Utf8ToUtf16(why);
  SetErrorRecord(record);
  return code;
}

}  // namespace

HRESULT LoadInprocServer(const std::string& path, TDllGetClassObject& getClassObject) {
  getClassObject = nullptr;
  TLibraryCache& cache = TLibraryCache::Instance();
  std::lock_guard lock(cache.Lock);
  auto it = cache.Libraries.find(path);
  if (it != cache.Libraries.end()) {
    getClassObject = it->second.GetClassObject;
    return S_OK;
  }
  // A name without a slash skips the existence check and is left to dlopen's search.
  if (path.empty() || (path.find('/') != std::string::npos && access(path.c_str(), F_OK) != 0)) {
    return Refuse(CO_E_DLLNOTFOUND, "In-process server not found: " + path);
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return Refuse(CO_E_ERRORINDLL, why != nullptr ? why : "Cannot load " + path);
  }
  auto get = reinterpret_cast<TDllGetClassObject>(dlsym(handle, "DllGetClassObject"));
  if (get == nullptr) {
    // Closed so a library lacking the export is neither kept nor cached; a later call tries again.
    dlclose(handle);
    return Refuse(CO_E_ERRORINDLL, "DllGetClassObject missing from " + path);
  }
  auto canUnload = reinterpret_cast<TDllCanUnloadNow>(dlsym(handle, "DllCanUnloadNow"));
  cache.Libraries.emplace(path, TLoadedLibrary{handle, get, canUnload});
  getClassObject = get;
  return S_OK;
}

void UnloadUnusedInprocServers() {
  TLibraryCache& cache = TLibraryCache::Instance();
  std::lock_guard lock(cache.Lock);
  for (auto it = cache.Libraries.begin(); it != cache.Libraries.end();) {
    if (it->second.CanUnloadNow != nullptr && it->second.CanUnloadNow() == S_OK) {
      dlclose(it->second.Handle);
      it = cache.Libraries.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace ss::com
