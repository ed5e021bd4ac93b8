/*
 * Reads the secure interceptor's class settings: the key file path, empty when unset, and the
 * clock window, read in seconds and kept as milliseconds.
 */
#include "intercept/common/ClassSettings.h"
#include "intercept/secure/SecureIntercept.h"

namespace ss::intercept {

TSecureSettings ReadSecureSettings() {
  TSecureSettings settings;
  settings.KeyFile = ReadClassSetting(CLSID_SecureIntercept, "KeyFile").value_or("");
  settings.ClockWindowMs = 1000 * ReadClassNumber(CLSID_SecureIntercept, "ClockWindow", settings.ClockWindowMs / 1000, 1,
                                                  24 * 60 * 60);
  return settings;
}

}  // namespace ss::intercept
