// The secure interceptor's class: its class id, ProgID and settings.
//
// Settings (string values under HKEY_CLASSES_ROOT\CLSID\{class id}):
//   KeyFile      the key file's full path (registration writes
//                etc/socketserver/secure-intercept.key under the machine
//                root when the value is missing)
//   ClockWindow  seconds a client's clock may be off the server's, and how
//                long the server remembers each opening block (default 300)
// A client names its key file through IInterceptOptions ("KeyFile"); without
// that it reads the class key of its own machine as the server does.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/ComTypes.h"

namespace ss::intercept {

// {DE536A64-F9B1-49ED-94E5-1E89678EE83C}
inline constexpr com::CLSID CLSID_SecureIntercept{0xDE536A64, 0xF9B1, 0x49ED,
                                                  {0x94, 0xE5, 0x1E, 0x89, 0x67, 0x8E, 0xE8, 0x3C}};
inline constexpr const char* kSecureInterceptProgId = "SocketServer.SecureIntercept";
inline constexpr const char* kSecureInterceptSource = "ss_secure_intercept";
inline constexpr const char* kDefaultKeyFile = "etc/socketserver/secure-intercept.key";

struct TSecureSettings {
  std::string KeyFile;          // empty: none configured
  std::int64_t ClockWindowMs = 300'000;
};

// The settings in the class key. Raises EError naming a malformed value.
TSecureSettings ReadSecureSettings();

}  // namespace ss::intercept
