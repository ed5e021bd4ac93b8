#include "appserver/db/fb/EngineShutdown.h"

#include <dlfcn.h>
#include <link.h>

#include <ibase.h>

#include <string>
#include <vector>

namespace ss::appserver::fb {
namespace {

// The entry point every plugin library of the engine exports.
constexpr const char* kPluginEntryPoint = "firebird_plugin";

int CollectLoaded(dl_phdr_info* info, size_t, void* data) {
  if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0')
    static_cast<std::vector<std::string>*>(data)->push_back(info->dlpi_name);
  return 0;
}

// Marks every loaded plugin of the engine (a library with the plugin entry
// point, wherever the configuration had it loaded from) as never to be
// unloaded. Nothing new is loaded (RTLD_NOLOAD).
void KeepEnginePluginsMapped() {
  std::vector<std::string> loaded;
  ::dl_iterate_phdr(CollectLoaded, &loaded);
  for (const std::string& name : loaded) {
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) continue;
    if (::dlsym(handle, kPluginEntryPoint) != nullptr) {
      // This handle is never closed: with the first it keeps the library
      // mapped.
      (void)::dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
    ::dlclose(handle);
  }
}

}  // namespace

bool StopEngine(unsigned timeoutMs) {
  KeepEnginePluginsMapped();
  return fb_shutdown(timeoutMs, fb_shutrsn_app_stopped) == 0;
}

}  // namespace ss::appserver::fb
