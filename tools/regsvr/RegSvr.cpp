// regsvr [-u] [-s] <library>
//
// Registers an in-process server library by calling its DllRegisterServer
// export, or with -u unregisters it through DllUnregisterServer. -s prints
// nothing on success. The registry written is the one under
// $SOCKETSERVER_SYSROOT, like the server's own.
//
// Exit codes: 0 done, 1 bad command line, 3 the library cannot be loaded,
// 4 it lacks the export, 5 the export reported a failure.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/comrt/Activation.h"
#include "platform/comrt/Apartment.h"
#include "platform/text/Text.h"

namespace {

using ss::com::HRESULT;

enum TExitCode { kDone = 0, kUsage = 1, kLoadFailed = 3, kNoExport = 4, kCallFailed = 5 };

int Usage() {
  std::fprintf(stderr, "usage: regsvr [-u] [-s] <library>\n"
                       "  -u  unregister (DllUnregisterServer) instead of register\n"
                       "  -s  silent: no message on success\n");
  return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false;
  bool silent = false;
  const char* library = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-u") == 0) {
      unregister = true;
    } else if (std::strcmp(argv[i], "-s") == 0) {
      silent = true;
    } else if (argv[i][0] == '-' || library != nullptr) {
      return Usage();
    } else {
      library = argv[i];
    }
  }
  if (library == nullptr) return Usage();

  // A bare name would be searched for on the loader's path; take it as a file
  // in the current folder, as the operator means.
  std::string path = library;
  if (path.find('/') == std::string::npos) path = "./" + path;

  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    std::fprintf(stderr, "regsvr: cannot load %s: %s\n", library, why != nullptr ? why : "unknown reason");
    return kLoadFailed;
  }
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto call = reinterpret_cast<ss::com::TDllRegisterServer>(dlsym(handle, entry));
  if (call == nullptr) {
    std::fprintf(stderr, "regsvr: %s was loaded, but its %s entry point was not found.\n", library, entry);
    dlclose(handle);
    return kNoExport;
  }
  ss::com::CoInitialize(nullptr);
  const HRESULT hr = call();
  ss::com::CoUninitialize();
  dlclose(handle);
  if (ss::com::FAILED(hr)) {
    std::fprintf(stderr, "regsvr: %s in %s failed with error 0x%08X: %s\n", entry, library,
                 static_cast<unsigned>(hr), ss::com::SystemMessage(hr).c_str());
    return kCallFailed;
  }
  if (!silent) std::printf("%s in %s succeeded.\n", entry, library);
  return kDone;
}
