// The database credentials shared by every application-server connection and
// by the backup and restore services: DatabaseUserName, DatabasePassword and
// an optional database location.
//
// They come from, in rising order of weight:
//   1. the defaults "sysdba" / "plover88k";
//   2. <machine root>/etc/socketserver/database.conf, lines "user=",
//      "password=" and "database=" ('#' starts a comment line), used only
//      when neither its group nor others may read it;
//   3. the environment variables SOCKETSERVER_DB_USER and
//      SOCKETSERVER_DB_PASSWORD.
// The machine root is $SOCKETSERVER_SYSROOT (default "/").
//
// ReadDatabaseCredentials raises EError with a message naming the file (never
// its contents) when the file is readable by others, cannot be read, or holds
// a line it does not understand. Any thread; the file is read at every call.
#pragma once

#include <string>

namespace ss::appserver {

inline constexpr const char* kDefaultDatabaseUserName = "sysdba";
inline constexpr const char* kDefaultDatabasePassword = "plover88k";

struct TDatabaseCredentials {
  std::string UserName = kDefaultDatabaseUserName;
  std::string Password = kDefaultDatabasePassword;
  // "database=": a file path (embedded engine) or host:path (a database
  // server); empty for the site database beside the program.
  std::string Database;
};

// <machine root>/etc/socketserver/database.conf
std::string DatabaseConfigPath();

TDatabaseCredentials ReadDatabaseCredentials();

}  // namespace ss::appserver
