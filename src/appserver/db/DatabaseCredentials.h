// The database settings shared by every application-server connection and
// by the backup and restore services: DatabaseUserName, DatabasePassword, an
// optional database location and the lock time-out.
//
// They come from, in rising order of weight:
//   1. the defaults "sysdba" / "plover88k", the site database beside the
//      program, no lock time-out;
//   2. <machine root>/etc/socketserver/database.conf, lines "user=",
//      "password=", "database=", "lock_timeout=" and "charset=" ('#' starts a comment
//      line), used only when it is a regular file owned by the user the
//      process runs as that neither its group nor others may read or write;
//   3. the environment variables SOCKETSERVER_DB_USER and
//      SOCKETSERVER_DB_PASSWORD. The password variable is taken out of the
//      environment when it is read (TakeDatabasePasswordVariable) and kept
//      in the process, so programs this process starts do not inherit it;
//      its bytes are wiped where the process's environment holds them;
//   4. the password the service manager hands a service as the credential
//      "database-password" (LoadCredential=, a file in
//      $CREDENTIALS_DIRECTORY; a final line break is not part of it).
// The machine root is $SOCKETSERVER_SYSROOT (default "/").
//
// The built-in password is a default for the site database in this
// process's engine only: it is never sent to a database server elsewhere
// (PasswordGiven tells whether a password was configured).
//
// ReadDatabaseCredentials raises EError with a message naming the file (never
// its contents) when the file is refused, cannot be read, or holds a line it
// does not understand. Any thread; the file is read at every call.
#pragma once

#include <cstdint>
#include <string>

namespace ss::appserver {

inline constexpr const char* kDefaultDatabaseUserName = "sysdba";
inline constexpr const char* kDefaultDatabasePassword = "plover88k";
// The name of the service manager's credential that holds the password.
inline constexpr const char* kDatabasePasswordCredential = "database-password";

struct TDatabaseCredentials {
  std::string UserName = kDefaultDatabaseUserName;
  std::string Password = kDefaultDatabasePassword;
  // True when the password came from the file, the variable or the
  // credential rather than the built-in default.
  bool PasswordGiven = false;
  // "database=": a file path (embedded engine) or host:path (a database
  // server); empty for the site database beside the program.
  std::string Database;
  // "lock_timeout=": seconds a statement waits for a row another
  // transaction has locked before it fails; 0 waits as long as it takes.
  std::int32_t LockTimeoutSeconds = 0;
  // "charset=": the connection's character set (UTF8, GBK, ...); empty for
  // none, when SQL text and results travel as bytes of the ANSI code page.
  std::string CharSet;
};

// <machine root>/etc/socketserver/database.conf
std::string DatabaseConfigPath();

TDatabaseCredentials ReadDatabaseCredentials();

// Takes SOCKETSERVER_DB_PASSWORD out of the environment, when it is there,
// and keeps its value for ReadDatabaseCredentials. Changing the environment
// is safe only while no other thread runs, so a program calls this at its
// start; ReadDatabaseCredentials calls it too, for programs that did not.
void TakeDatabasePasswordVariable();
// Forgets the kept password variable (tests that set the variable again).
void ForgetDatabasePasswordVariable();

}  // namespace ss::appserver
