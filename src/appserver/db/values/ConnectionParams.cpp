/*
 * Holds connection parameters as a list of name and value pairs whose names match without regard
 * to case, and turns them into checked TConnectionSettings. Site fills in the defaults for one
 * database; Value, Has and SetValue read and change the list in its order. Settings checks each
 * value and raises EDatabaseError naming the parameter and its text at the first one that is
 * invalid. DisplayText shows the list in the same order, with the password hidden.
 */
#include "appserver/db/values/ConnectionParams.h"

#include <algorithm>

#include "appserver/db/values/CharacterSets.h"
#include "appserver/db/values/DatabaseError.h"
#include "platform/text/Text.h"

namespace ss::appserver {
namespace {

// The %.*s forms take the length as well, since the string_view data need not end in a null byte.
[[noreturn]] void RaiseInvalid(std::string_view name, std::string_view value) {
  throw EDatabaseError(text::Format("Invalid value '%.*s' for connection parameter %.*s",
                                    static_cast<int>(value.size()), value.data(), static_cast<int>(name.size()),
                                    name.data()));
}

// Empty text gives the fallback, "true" or "FALSE" in any case gives the value, and any other text
// raises; RaiseInvalid never returns.
bool ParseBool(std::string_view name, std::string_view value, bool fallback) {
  if (value.empty()) return fallback;
  if (text::EqualsNoCase(value, "True")) return true;
  if (text::EqualsNoCase(value, "False")) return false;
  RaiseInvalid(name, value);
}

}  // namespace

TConnectionParams TConnectionParams::Site(std::string_view databasePath, std::string_view userName,
                                          std::string_view password, std::int32_t lockTimeoutSeconds) {
  TConnectionParams params({
      {"BlobSize", "-1"},
      {"CommitRetain", "False"},
      {"Database", std::string(databasePath)},
      {"DriverName", "Firebird"},
      {"ErrorResourceFile", ""},
      {"LocaleCode", "0000"},
      {"Password", std::string(password)},
      {"RoleName", "RoleName"},
      {"ServerCharSet", ""},
      {"SQLDialect", "3"},
      {"TransIsolation", "ReadCommited"},
      {"User_Name", std::string(userName)},
      {"WaitOnLocks", "True"},
  });
  // A timeout of 0 adds no entry at all, so Settings keeps the LockTimeoutSeconds that
  // TConnectionSettings starts with.
  if (lockTimeoutSeconds != 0) params.SetValue("LockTimeout", std::to_string(lockTimeoutSeconds));
  return params;
}

// The first entry that matches wins. A missing name and an empty value both give "", so only Has
// tells them apart.
std::string TConnectionParams::Value(std::string_view name) const {
  for (const TEntry& entry : FEntries)
    if (text::EqualsNoCase(entry.first, name)) return entry.second;
  return {};
}

bool TConnectionParams::Has(std::string_view name) const {
  return std::any_of(FEntries.begin(), FEntries.end(),
                     [&](const TEntry& entry) { return text::EqualsNoCase(entry.first, name); });
}

// A match keeps its own spelling of the name and its place in the list; an unknown name goes to
// the end.
void TConnectionParams::SetValue(std::string_view name, std::string_view value) {
  for (TEntry& entry : FEntries) {
    if (text::EqualsNoCase(entry.first, name)) {
      entry.second = value;
      return;
    }
  }
  FEntries.emplace_back(std::string(name), std::string(value));
}

std::string TConnectionParams::DisplayText() const {
  std::string out;
  for (const TEntry& entry : FEntries) {
    out += entry.first;
    out += '=';
    // The mask ignores case, so "password=abc" is shown as "password=*****".
    out += text::EqualsNoCase(entry.first, "Password") ? std::string("*****") : entry.second;
    out += '\n';
  }
  return out;
}

TConnectionSettings TConnectionParams::Settings() const {
  TConnectionSettings settings;
  settings.Database = Value("Database");
  // An absent Database and an empty one both fail here, before any other parameter is checked.
  if (settings.Database.empty()) throw EDatabaseError("Connection parameter Database is empty");
  settings.UserName = Value("User_Name");
  settings.Password = Value("Password");
  settings.RoleName = Value("RoleName");
  settings.ServerCharSet = Value("ServerCharSet");
  // For example, "win1251" passes, while "OCTETS" raises because it is not in the table, and
  // "UTF-8" raises because of its '-'.
  if (!settings.ServerCharSet.empty() && !IsConnectionCharSetName(settings.ServerCharSet))
    RaiseInvalid("ServerCharSet", settings.ServerCharSet);
  settings.ProcessName = Value("ProcessName");

  const std::string driver = Value("DriverName");
  // An empty DriverName is taken as Firebird.
  if (!driver.empty() && !text::EqualsNoCase(driver, "Firebird")) RaiseInvalid("DriverName", driver);

  const std::string dialect = Value("SQLDialect");
  if (!dialect.empty()) {
    std::int32_t number = 0;
    // Only 1 and 3 pass, so "2" raises; an empty value keeps the default dialect.
    if (!text::TryStrToInt(dialect, number) || (number != 1 && number != 3)) RaiseInvalid("SQLDialect", dialect);
    settings.Dialect = number;
  }

  const std::string isolation = Value("TransIsolation");
  // "ReadCommited" is how the setting has always been spelt; the correct
  // spelling is taken too.
  if (isolation.empty() || text::EqualsNoCase(isolation, "ReadCommited") ||
      text::EqualsNoCase(isolation, "ReadCommitted")) {
    settings.Isolation = TTransIsolation::ReadCommitted;
  } else if (text::EqualsNoCase(isolation, "RepeatableRead")) {
    settings.Isolation = TTransIsolation::RepeatableRead;
  } else if (text::EqualsNoCase(isolation, "DirtyRead")) {
    settings.Isolation = TTransIsolation::DirtyRead;
  } else {
    RaiseInvalid("TransIsolation", isolation);
  }

  settings.WaitOnLocks = ParseBool("WaitOnLocks", Value("WaitOnLocks"), true);
  const std::string lockTimeout = Value("LockTimeout");
  if (!lockTimeout.empty()) {
    std::int32_t seconds = 0;
    // Seconds from 0 to kMaxLockTimeoutSeconds pass; for example, "-5" raises.
    if (!text::TryStrToInt(lockTimeout, seconds) || seconds < 0 || seconds > kMaxLockTimeoutSeconds)
      RaiseInvalid("LockTimeout", lockTimeout);
    settings.LockTimeoutSeconds = seconds;
  }
  // Every statement runs in a transaction of its own that ends with it, so
  // there is no context a retaining commit could keep.
  const std::string commitRetain = Value("CommitRetain");
  // Only an empty value or "False" gets through: "True" raises here, and any other text raises
  // inside ParseBool.
  if (ParseBool("CommitRetain", commitRetain, false)) RaiseInvalid("CommitRetain", commitRetain);

  const std::string blobSize = Value("BlobSize");
  if (!blobSize.empty()) {
    std::int32_t kb = 0;
    // -1 is the lowest value accepted, so "-1" passes and "-2" raises.
    if (!text::TryStrToInt(blobSize, kb) || kb < -1) RaiseInvalid("BlobSize", blobSize);
    settings.BlobSizeKb = kb;
  }
  return settings;
}

}  // namespace ss::appserver
