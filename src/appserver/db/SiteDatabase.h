// Where the site database is and how its connections are set up.
//
// The site database is the file "data/rivoredaz.fdb" in the program folder
// (the folder of the running executable, sys::ProgramFolder), unless the database settings file
// names another location with "database=". A file path is served by the
// embedded engine inside this process; "host:/path" by a database server.
//
// Any thread.
#pragma once

#include <string>
#include <string_view>

#include "appserver/db/values/ConnectionParams.h"
#include "appserver/db/DatabaseCredentials.h"

namespace ss::appserver {

inline constexpr const char* kSiteDatabaseFile = "data/rivoredaz.fdb";

// programFolder + "/data/rivoredaz.fdb".
std::string SiteDatabasePath(std::string_view programFolder);
// The parameter list of a site connection: the database is credentials'
// Database when set, else the site database beside programFolder.
TConnectionParams SiteConnectionParams(std::string_view programFolder, const TDatabaseCredentials& credentials);

// The folder the embedded engine may open database files in: that of the
// credentials' Database when it is a file path, else programFolder/data
// (also when the site database is on a database server).
std::string SiteDatabaseFolder(std::string_view programFolder, const TDatabaseCredentials& credentials);

// Prepares a serving program's database work, at its start, before any
// database work and while no other thread runs: takes the database password
// out of the environment and fences the embedded engine of the process to
// the site database's folder (fb/EngineFence.h says what the fence allows).
// The location is read from the database settings once, here; when they
// cannot be read, the fence is the folder beside the program. Raises EError
// when the fence cannot be set up. Returns the folder allowed.
std::string FenceSiteDatabaseEngine(std::string_view programFolder);

// Creates a new, empty database file (dialect 3, no default character set)
// through the embedded engine. Raises EDatabaseError (also when the file
// exists already). For tests, tools and first installation.
void CreateDatabaseFile(const std::string& path, const std::string& userName = kDefaultDatabaseUserName);

// Creates the empty site database file at path, and its folder, unless a
// file is there already. True when it was created. Raises EError when the
// folder cannot be made, EDatabaseError when the file cannot.
bool CreateSiteDatabaseIfMissing(const std::string& path);

// The file "--create-database" makes: the database the objects will open.
// That is credentials' Database when set, else the site database beside
// programFolder. Raises EError when Database is not an absolute path (a
// database server's "host:/path", an alias, a relative path): such a
// database is created where it lives, not by this process.
std::string SiteDatabaseFileToCreate(std::string_view programFolder, const TDatabaseCredentials& credentials);

// Ends the database engine of this process: attachments still open are
// closed, the engine's own threads stop. Called once at the very end of the
// process, after every connection is closed (the program's end, a test
// program's end), so that no engine thread is left running while the
// process exits. Waits at most timeoutMs. Returns false when the engine
// could not be stopped in time.
bool ShutdownDatabaseEngine(unsigned timeoutMs = 5000);

}  // namespace ss::appserver
