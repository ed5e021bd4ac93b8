// The COM registration of the server's class under HKEY_CLASSES_ROOT, written
// and removed in a fixed order:
//   UpdateClassRegistration      steps 1-7: CLSID\{CLSID} (description),
//                                LocalServer32, {ProgID}, {ProgID}\Clsid,
//                                ProgID, Version, TypeLib
//   UpdateAppServerRegistration  steps 8-12: the application-server
//                                category, AppID\{CLSID}, the values
//                                "AppID", "Sockets" = "1", "Web" = "1"
//   UpdateServerRegistration     the type library first, then both above
// Removal runs in the reverse order of dependence (values, category,
// AppID, TypeLib and Version, ProgID and the class keys); deleting a key
// that still has subkeys leaves it.
//
// A refused registry write raises ERegistrationError "Error creating system
// registry entry" at the first refused entry; the type library's entries count
// as registry entries too. A failing category manager call raises
// EOleSysError with the system's text.
// Runs on the main thread at start; any thread may call it.
#pragma once

#include <string>

#include "appserver/object/TypeLibrary.h"
#include "platform/base/Errors.h"

namespace ss::appserver {

class ERegistrationError : public EError {
 public:
  ERegistrationError() : EError("Error creating system registry entry") {}
};

// The text of the application-server category, registered with locale 0x409.
inline constexpr const char16_t* kAppServerCategoryDescription = u"Application servers";

struct TClassRegistration {
  com::CLSID ClassId;
  std::string ProgId;          // "pBrelSrvr.operationLayer"
  std::string Description;     // "operationLayer Object"
  std::string ServerPath;      // the executable's full path (LocalServer32)
  com::WORD MajorVersion = 1;  // of the type library
  com::WORD MinorVersion = 0;
  com::GUID LibId;
};

void UpdateClassRegistration(const TClassRegistration& entry, bool Register);
void UpdateAppServerRegistration(bool Register, const std::string& classId, const std::string& progId);
// The type library (registered from executablePath, its folder the help
// folder) and the class.
void UpdateServerRegistration(bool Register, const TTypeLibrary& library, const TClassRegistration& entry);

}  // namespace ss::appserver
