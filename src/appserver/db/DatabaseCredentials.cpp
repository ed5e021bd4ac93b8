#include "appserver/db/DatabaseCredentials.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/base/Errors.h"
#include "platform/base/Strings.h"
#include "platform/sys/ProcessPaths.h"
#include "platform/text/Text.h"

namespace ss::appserver {
namespace {

constexpr const char* kConfigFile = "etc/socketserver/database.conf";
constexpr const char* kUserVariable = "SOCKETSERVER_DB_USER";
constexpr const char* kPasswordVariable = "SOCKETSERVER_DB_PASSWORD";
// Longest line the file may hold; a longer one is refused, not read on.
constexpr std::size_t kMaxLineLength = 4096;

void ReadConfigFile(const std::string& path, TDatabaseCredentials& credentials) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return;  // no file: the defaults stand
    throw EError(text::Format("Cannot read the database settings file %s: %s", path.c_str(), std::strerror(errno)));
  }
  if ((info.st_mode & (S_IRGRP | S_IROTH)) != 0)
    throw EError(text::Format(
        "The database settings file %s may be read by other users (mode %04o). It holds the database password, so "
        "it is not used until only its owner may read it (chmod 600 %s).",
        path.c_str(), static_cast<unsigned>(info.st_mode & 07777), path.c_str()));

  std::ifstream file(path);
  if (!file) throw EError(text::Format("Cannot read the database settings file %s", path.c_str()));
  std::string line;
  int number = 0;
  while (std::getline(file, line)) {
    ++number;
    if (line.size() > kMaxLineLength)
      throw EError(text::Format("Line %d of the database settings file %s is too long", number, path.c_str()));
    const std::string_view content = base::Trim(line);
    if (content.empty() || content.front() == '#') continue;
    const std::size_t equals = content.find('=');
    const std::string_view key = base::Trim(content.substr(0, equals));
    if (equals == std::string_view::npos || key.empty())
      throw EError(text::Format("Line %d of the database settings file %s is not of the form name=value", number,
                                path.c_str()));
    // The value runs to the end of the line: a password may begin or end with blanks.
    std::string_view value = std::string_view(line).substr(line.find('=') + 1);
    if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
    if (text::EqualsNoCase(key, "user")) {
      credentials.UserName = base::Trim(value);
    } else if (text::EqualsNoCase(key, "password")) {
      credentials.Password = value;
    } else if (text::EqualsNoCase(key, "database")) {
      credentials.Database = base::Trim(value);
    } else {
      throw EError(text::Format("Line %d of the database settings file %s has the unknown setting '%.*s'", number,
                                path.c_str(), static_cast<int>(key.size()), key.data()));
    }
  }
  if (file.bad()) throw EError(text::Format("Cannot read the database settings file %s", path.c_str()));
}

}  // namespace

std::string DatabaseConfigPath() {
  return sys::MachinePath(kConfigFile);
}

TDatabaseCredentials ReadDatabaseCredentials() {
  TDatabaseCredentials credentials;
  ReadConfigFile(DatabaseConfigPath(), credentials);
  if (const char* user = std::getenv(kUserVariable); user != nullptr && *user != '\0') credentials.UserName = user;
  if (const char* password = std::getenv(kPasswordVariable); password != nullptr && *password != '\0')
    credentials.Password = password;
  return credentials;
}

}  // namespace ss::appserver
