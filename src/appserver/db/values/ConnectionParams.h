// TConnectionParams: the connection's parameter list, name=value entries in a
// fixed order, as the site connection is configured:
//   BlobSize=-1, CommitRetain=False, Database=<path>, DriverName=Firebird,
//   ErrorResourceFile=, LocaleCode=0000, Password=<password>,
//   RoleName=RoleName, ServerCharSet=, SQLDialect=3,
//   TransIsolation=ReadCommited, User_Name=<user>, WaitOnLocks=True
// and TConnectionSettings, what those entries mean for the client library,
// read from the list when the connection opens. CommitRetain must be False:
// every statement's transaction ends when its work is committed. One more
// entry may follow the thirteen: LockTimeout=<seconds>, how long a statement
// waits for a locked row before it fails (absent or 0: as long as it takes).
// And ProcessName=<text>: the name the engine shows for the attachment's
// process in its monitoring tables (MON$REMOTE_PROCESS); absent: none.
//
// Names match without regard to case. The password is held here because the
// connection needs it; DisplayText never shows it. A value type: one thread
// at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ss::appserver {

enum class TTransIsolation { ReadCommitted, RepeatableRead, DirtyRead };

// The meaning of the entries.
struct TConnectionSettings {
  std::string Database;       // file path (embedded engine) or host:path (server)
  std::string UserName;
  std::string Password;
  std::string RoleName;       // SQL role asked for at connect; empty: none
  std::string ServerCharSet;  // connection character set; empty: none, text travels as bytes
  int Dialect = 3;            // SQL dialect, 1 or 3
  TTransIsolation Isolation = TTransIsolation::ReadCommitted;
  bool WaitOnLocks = true;    // a lock conflict waits instead of failing at once
  std::int32_t LockTimeoutSeconds = 0;  // with WaitOnLocks: the longest wait; 0 waits as long as it takes
  std::int32_t BlobSizeKb = -1;  // longest blob fetched, in KiB; -1 fetches blobs whole
  std::string ProcessName;    // shown as the attachment's process (MON$REMOTE_PROCESS); empty: none
};

// The longest lock time-out the engine takes, in seconds.
inline constexpr std::int32_t kMaxLockTimeoutSeconds = 32767;

class TConnectionParams {
 public:
  using TEntry = std::pair<std::string, std::string>;

  TConnectionParams() = default;
  explicit TConnectionParams(std::vector<TEntry> entries) : FEntries(std::move(entries)) {}

  // The thirteen entries of the site connection, in their order, and
  // LockTimeout after them when lockTimeoutSeconds is not 0.
  static TConnectionParams Site(std::string_view databasePath, std::string_view userName,
                                std::string_view password, std::int32_t lockTimeoutSeconds = 0);

  const std::vector<TEntry>& Entries() const noexcept { return FEntries; }
  // The entry's value; "" when there is no such entry.
  std::string Value(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces the entry's value where it stands, or appends the entry.
  void SetValue(std::string_view name, std::string_view value);

  // The entries as "name=value" lines with the password replaced by "*****".
  std::string DisplayText() const;

  // What the entries ask for. Raises EDatabaseError "Invalid value '%s' for
  // connection parameter %s" for a value the connection cannot honour, and
  // "Connection parameter Database is empty" without a database.
  TConnectionSettings Settings() const;

 private:
  std::vector<TEntry> FEntries;
};

}  // namespace ss::appserver
