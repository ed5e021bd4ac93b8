// The in-process server libraries this process has loaded, keyed by path.
// A library is loaded on first use and stays until CoFreeUnusedLibraries
// finds that it may go. Process-wide; any thread.
#pragma once

#include <string>

#include "platform/com/Activation.h"

namespace ss::com {

// The library's DllGetClassObject. CO_E_DLLNOTFOUND when the file does not
// exist, CO_E_ERRORINDLL when it cannot be loaded or lacks the export; the
// loader's reason goes into the thread's error information.
HRESULT LoadInprocServer(const std::string& path, TDllGetClassObject& getClassObject);
void UnloadUnusedInprocServers();

}  // namespace ss::com
