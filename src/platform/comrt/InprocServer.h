// The in-process server libraries this process has loaded, keyed by path.
// A library is loaded on first use and stays until CoFreeUnusedLibraries
// finds that it may go (DllCanUnloadNow) and nobody is inside its
// DllGetClassObject. Process-wide; any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/comrt/Activation.h"

namespace ss::com {

// One loaded library; it stays loaded while this is held.
class TInprocLibrary {
 public:
  TInprocLibrary(void* handle, TDllGetClassObject getClassObject, TDllCanUnloadNow canUnloadNow)
      : FHandle(handle), FGetClassObject(getClassObject), FCanUnloadNow(canUnloadNow) {}
  ~TInprocLibrary();
  TInprocLibrary(const TInprocLibrary&) = delete;
  TInprocLibrary& operator=(const TInprocLibrary&) = delete;

  HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) const { return FGetClassObject(rclsid, riid, ppv); }
  bool CanUnloadNow() const { return FCanUnloadNow != nullptr && FCanUnloadNow() == S_OK; }

 private:
  void* FHandle;
  TDllGetClassObject FGetClassObject;
  TDllCanUnloadNow FCanUnloadNow;
};

// The library at path. CO_E_DLLNOTFOUND when the file does not exist,
// CO_E_ERRORINDLL when it cannot be loaded or lacks DllGetClassObject; the
// loader's reason goes into the thread's error information.
HRESULT LoadInprocServer(const std::string& path, std::shared_ptr<const TInprocLibrary>& library);
void UnloadUnusedInprocServers();
// The paths of the libraries held now, in path order. (The system may keep a
// released library mapped a while longer, for instance while a thread still
// has thread-local data of it.)
std::vector<std::string> LoadedInprocServers();

}  // namespace ss::com
