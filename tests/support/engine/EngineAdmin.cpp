// ss_engine_admin: the work a test's database server (TEngineServer) needs
// done through the embedded engine before the server starts. TEngineServer
// runs it as the server's account with the server's private configuration
// (FIREBIRD, FIREBIRD_LOCK in the environment), so every file it makes
// belongs to the server and the machine's security database is never used.
//
//   ss_engine_admin add-user SECURITY_DATABASE USER PASSWORD_FILE
//       creates USER (or sets its password) in that security database; the
//       password is the first line of PASSWORD_FILE, never the command line
//   ss_engine_admin create-database PATH OWNER [STATEMENT...]
//       creates the database file owned by OWNER and runs each statement in
//       it as OWNER
//
// Exit codes: 0 done, 1 the engine refused (its message on standard error),
// 2 a wrong command line.
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>

#include "appserver/db/SQLConnection.h"
#include "appserver/db/SQLQuery.h"
#include "appserver/db/SiteDatabase.h"

namespace {

using namespace ss::appserver;

// Letters and digits only: the name and password are written into SQL text.
bool IsPlainWord(const std::string& word) {
  if (word.empty() || word.size() > 31) return false;
  for (const char c : word)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

void Run(const std::string& database, const std::string& user, const std::string& sql) {
  TSQLConnection connection;
  connection.Params() = TConnectionParams::Site(database, user, "");
  connection.Params().SetValue("RoleName", "");
  TSQLQuery query(connection);
  query.SetSQL(sql);
  query.ExecSQL();
  connection.Close();
}

int Usage() {
  std::fprintf(stderr,
               "usage: ss_engine_admin add-user SECURITY_DATABASE USER PASSWORD_FILE\n"
               "       ss_engine_admin create-database PATH OWNER [STATEMENT...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string verb = argv[1];
  const std::string path = argv[2];
  const std::string user = argv[3];
  if (!IsPlainWord(user)) return Usage();
  try {
    if (verb == "add-user" && argc == 5) {
      std::string password;
      std::getline(std::ifstream(argv[4]), password);
      if (!IsPlainWord(password)) {
        std::fprintf(stderr, "ss_engine_admin: the password in %s must be letters and digits\n", argv[4]);
        return 2;
      }
      Run(path, "SYSDBA",
          "CREATE OR ALTER USER " + user + " PASSWORD '" + password + "' USING PLUGIN Srp");
    } else if (verb == "create-database") {
      CreateDatabaseFile(path, user);
      for (int i = 4; i < argc; ++i) Run(path, user, argv[i]);
    } else {
      return Usage();
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ss_engine_admin: %s\n", error.what());
    return 1;
  }
  ShutdownDatabaseEngine();
  return 0;
}
