// A plugin's registration and settings in HKEY_CLASSES_ROOT:
//
//   CLSID\{class id}                  @ = description, and the class's own settings
//   CLSID\{class id}\InprocServer32   @ = the library's full path
//   CLSID\{class id}\ProgID           @ = ProgID
//   <ProgID>\Clsid                    @ = {class id}
//
// Settings are string values in the class key (a REG_DWORD reads as its
// decimal text). All functions may be called from any thread; they read and
// write the registry under the machine root.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/ComTypes.h"
#include "platform/comrt/RuntimeTypes.h"

namespace ss::intercept {

struct TClassRegistration {
  com::CLSID ClassId;
  std::string ProgId;
  std::string Description;
  // Settings written at registration when the class key does not hold them
  // yet (an operator's value survives registering again).
  std::vector<std::pair<std::string, std::string>> DefaultSettings;
};

// The full path of the shared library this code is linked into.
std::string ModulePath();

// SELFREG_E_CLASS when a key or value cannot be written.
com::HRESULT RegisterClass(const TClassRegistration& registration, const std::string& libraryPath);
// Removes the class key (settings included) and the ProgID key; S_OK when
// they are gone, also when they were never there.
com::HRESULT UnregisterClass(const TClassRegistration& registration);

// The setting's text; nothing when the class key or the value is missing or
// the value is neither text nor a number.
std::optional<std::string> ReadClassSetting(const com::CLSID& classId, std::string_view name);
// A setting holding a whole number in [low, high]; fallback when the value is
// missing. Raises EError naming the value when it holds anything else.
long long ReadClassNumber(const com::CLSID& classId, std::string_view name, long long fallback, long long low,
                          long long high);

// "HKEY_CLASSES_ROOT\CLSID\{…}", for messages that tell the operator where a setting lives.
std::string ClassKeyText(const com::CLSID& classId);

}  // namespace ss::intercept
