/*
 * Loads in-process server libraries with dlopen and caches each one as a shared TInprocLibrary
 * under its path, so repeated loads of one path share a handle. LoadInprocServer checks the cache,
 * then the file, then the DllGetClassObject export, and records a reason in the thread's error
 * information on each refusal. UnloadUnusedInprocServers drops cache entries that no one else
 * holds and whose DllCanUnloadNow answers S_OK. dlclose runs from TInprocLibrary's destructor once
 * the last holder lets go.
 */
#include "platform/comrt/InprocServer.h"

#include <dlfcn.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <vector>

#include "platform/comrt/ErrorInfo.h"
#include "platform/text/Text.h"

namespace ss::com {
namespace {

class TLibraryCache {
 public:
  static TLibraryCache& Instance() {
    static TLibraryCache cache;
    return cache;
  }
  std::mutex Lock;
  std::map<std::string, std::shared_ptr<const TInprocLibrary>> Libraries;  // guarded by Lock
};

// Leaves the reason as the thread's error record and returns code, so callers can return its
// result directly.
HRESULT Refuse(HRESULT code, const std::string& why) {
  TErrorRecord record;
  record.Source = u"CoGetClassObject";
  record.Description = text::Utf8ToUtf16(why);
  SetErrorRecord(record);
  return code;
}

}  // namespace

TInprocLibrary::~TInprocLibrary() { dlclose(FHandle); }

HRESULT LoadInprocServer(const std::string& path, std::shared_ptr<const TInprocLibrary>& library) {
  library.reset();
  TLibraryCache& cache = TLibraryCache::Instance();
  std::lock_guard lock(cache.Lock);
  auto it = cache.Libraries.find(path);
  if (it != cache.Libraries.end()) {
    library = it->second;
    return S_OK;
  }
  // Only a path containing a slash is checked on disk. A bare name is left to dlopen's own search,
  // so a missing one fails there as CO_E_ERRORINDLL.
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
    dlclose(handle);
    return Refuse(CO_E_ERRORINDLL, "DllGetClassObject missing from " + path);
  }
  // DllCanUnloadNow is optional; without it, CanUnloadNow is false and the library stays loaded.
  auto canUnload = reinterpret_cast<TDllCanUnloadNow>(dlsym(handle, "DllCanUnloadNow"));
  library = std::make_shared<const TInprocLibrary>(handle, get, canUnload);
  cache.Libraries.emplace(path, library);
  return S_OK;
}

void UnloadUnusedInprocServers() {
  std::vector<std::shared_ptr<const TInprocLibrary>> unloaded;  // closed after the lock
  TLibraryCache& cache = TLibraryCache::Instance();
  std::lock_guard lock(cache.Lock);
  for (auto it = cache.Libraries.begin(); it != cache.Libraries.end();) {
    // In use by a caller right now (more holders than the cache): keep it.
    if (it->second.use_count() == 1 && it->second->CanUnloadNow()) {
      // Moving the entry into unloaded keeps the library alive until return. The lock guard,
      // declared later, is destroyed first, so dlclose runs outside the lock.
      unloaded.push_back(std::move(it->second));
      it = cache.Libraries.erase(it);
    } else {
      ++it;
    }
  }
}

std::vector<std::string> LoadedInprocServers() {
  TLibraryCache& cache = TLibraryCache::Instance();
  std::lock_guard lock(cache.Lock);
  std::vector<std::string> paths;
  // Iterating the std::map gives the paths in sorted order.
  for (const auto& [path, library] : cache.Libraries) paths.push_back(path);
  return paths;
}

}  // namespace ss::com
