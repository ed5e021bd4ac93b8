/*
 * Works out where the site database lives and how this process reaches it. SiteDatabasePath joins
 * the program folder with kSiteDatabaseFile, and the connection parameters, the fenced folder and
 * the file to create all fall back on that path when the credentials name no database.
 * FenceSiteDatabaseEngine reads the credentials once and fences the embedded engine to the folder
 * that SiteDatabaseFolder picks. CreateDatabaseFile builds a parameter block by hand, creates the
 * file through the engine's C API and detaches at once. CreateSiteDatabaseIfMissing wraps it with
 * an existence check and folder creation.
 */
#include "appserver/db/SiteDatabase.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "appserver/db/fb/EngineFence.h"
#include "appserver/db/fb/EngineShutdown.h"
#include "appserver/db/fb/FbHandles.h"
#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/text/Text.h"

namespace ss::appserver {

std::string SiteDatabasePath(std::string_view programFolder) {
  std::string path(programFolder);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path != "/") path += '/';
  return path + kSiteDatabaseFile;
}

TConnectionParams SiteConnectionParams(std::string_view programFolder, const TDatabaseCredentials& credentials) {
  const std::string database = credentials.Database.empty() ? SiteDatabasePath(programFolder) : credentials.Database;
  // The built-in password is for the engine in this process; a database
  // server elsewhere gets only a password someone configured.
  const bool sendPassword = credentials.PasswordGiven || fb::IsLocalPath(database);
  TConnectionParams params = TConnectionParams::Site(database, credentials.UserName,
                                                     sendPassword ? credentials.Password : "",
                                                     credentials.LockTimeoutSeconds);
  params.SetValue("ServerCharSet", credentials.CharSet);
  return params;
}

std::string SiteDatabaseFolder(std::string_view programFolder, const TDatabaseCredentials& credentials) {
  const std::string& database = credentials.Database;
  // A Database that IsLocalPath accepts fences its own folder. Anything else, such as a server's
  // "host:/path", fences the folder of the default path beside the program.
  return base::FolderOf(fb::IsLocalPath(database) ? database : SiteDatabasePath(programFolder));
}

std::string FenceSiteDatabaseEngine(std::string_view programFolder) {
  // Runs before the settings are read, even when reading them fails below.
  TakeDatabasePasswordVariable();
  TDatabaseCredentials credentials;
  try {
    // On failure the credentials stay default-constructed, so the fence falls back on the default
    // path.
    credentials = ReadDatabaseCredentials();
  } catch (const EError&) {
    // Every connection reports the settings file's fault; the fence stays
    // with the site database beside the program.
  }
  return fb::FenceEngine(SiteDatabaseFolder(programFolder, credentials));
}

void CreateDatabaseFile(const std::string& path, const std::string& userName) {
  // Each item is its tag, one length byte and the value's bytes, so a value can be at most 255
  // bytes long.
  std::vector<char> dpb{isc_dpb_version1};
  auto add = [&dpb](char tag, std::string_view value) {
    if (value.size() > 255) throw EDatabaseError("Database creation parameter too long");
    dpb.push_back(tag);
    dpb.push_back(static_cast<char>(value.size()));
    dpb.insert(dpb.end(), value.begin(), value.end());
  };
  add(isc_dpb_user_name, userName);
  // Dialect 3 as a single byte, not as the text "3".
  add(isc_dpb_sql_dialect, std::string_view("\3", 1));
  add(isc_dpb_config, "Providers=Engine12");
  dpb.push_back(isc_dpb_utf8_filename);  // the path's bytes are UTF-8, whatever the connection's character set
  // The UTF-8 filename flag carries no value, only a zero length.
  dpb.push_back(0);

  fb::TFbStatus status;
  isc_db_handle handle = 0;
  isc_create_database(status.Vector(), 0, path.c_str(), &handle, static_cast<short>(dpb.size()), dpb.data(), 0);
  // A failed create raises here, before any detach, since no handle was opened.
  status.Check();
  fb::TFbStatus detach;
  // The new file stays on disk. Only this process's attachment to it ends.
  isc_detach_database(detach.Vector(), &handle);
  detach.Check();
}

bool CreateSiteDatabaseIfMissing(const std::string& path) {
  // Any existing entry at path counts, whatever its type.
  if (::access(path.c_str(), F_OK) == 0) return false;
  const std::string folder = base::FolderOf(path);
  // Only the last folder level is made, so a missing parent raises. EEXIST is accepted because the
  // folder may already be there without the file.
  if (::mkdir(folder.c_str(), 0750) != 0 && errno != EEXIST)
    throw EError(text::Format("Cannot create the folder %s: %s", folder.c_str(), std::strerror(errno)));
  CreateDatabaseFile(path);
  return true;
}

std::string SiteDatabaseFileToCreate(std::string_view programFolder, const TDatabaseCredentials& credentials) {
  if (credentials.Database.empty()) return SiteDatabasePath(programFolder);
  // "/srv/db/site.fdb" passes unchanged, while "host:/path", an alias or "db/site.fdb" raise.
  if (credentials.Database.front() != '/')
    throw EError(text::Format("Cannot create the database %s: only a local file named by its absolute path is "
                              "created here (database= in %s)",
                              credentials.Database.c_str(), DatabaseConfigPath().c_str()));
  return credentials.Database;
}

bool ShutdownDatabaseEngine(unsigned timeoutMs) { return fb::StopEngine(timeoutMs); }

}  // namespace ss::appserver
