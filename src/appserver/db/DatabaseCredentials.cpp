/*
 * Builds the database credentials by layering sources: the built-in defaults, the settings file,
 * the user variable, the password variable kept in process memory, and the service manager's
 * password credential, each later one overriding earlier ones. The settings file is opened once
 * and checked through that descriptor for type, owner, mode and size, then read whole before it is
 * parsed. The password variable is copied into GPasswordVariable under GPasswordLock and wiped
 * from the environment. ReadDatabaseCredentials takes it again on every call, so it keeps the last
 * copy once the variable is gone. Every refusal raises EError naming only the path.
 */
#include "appserver/db/DatabaseCredentials.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string.h>  // explicit_bzero
#include <mutex>
#include <optional>

#include "appserver/db/values/CharacterSets.h"
#include "appserver/db/values/ConnectionParams.h"
#include "platform/base/Errors.h"
#include "platform/base/Fd.h"
#include "platform/base/Strings.h"
#include "platform/sys/ProcessPaths.h"
#include "platform/text/Text.h"

namespace ss::appserver {
namespace {

// Relative to the machine root; DatabaseConfigPath resolves it through sys::MachinePath.
constexpr const char* kConfigFile = "etc/socketserver/database.conf";
constexpr const char* kUserVariable = "SOCKETSERVER_DB_USER";
constexpr const char* kPasswordVariable = "SOCKETSERVER_DB_PASSWORD";
// Names the folder holding the service's credentials; ReadPasswordCredential looks for
// kDatabasePasswordCredential in it.
constexpr const char* kCredentialsVariable = "CREDENTIALS_DIRECTORY";
// Longest line the file may hold; a longer one is refused, not read on.
constexpr std::size_t kMaxLineLength = 4096;
// Largest file read: a settings file of a few lines, never a big one.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

// The password variable's last value, taken out of the environment.
std::mutex GPasswordLock;
// Empty until a call finds the variable; an empty value is kept here, but ReadDatabaseCredentials
// does not use it.
std::optional<std::string> GPasswordVariable;  // guarded by GPasswordLock

// The message carries the path and the system's text for the error code, never the file's bytes.
[[noreturn]] void RaiseUnreadable(const std::string& path, int error) {
  throw EError(text::Format("Cannot read the database settings file %s: %s", path.c_str(), std::strerror(error)));
}

// The file's bytes, read from one descriptor whose owner and mode are
// checked; nothing when there is no file.
std::optional<std::string> ReadPrivateFile(const std::string& path) {
  // Not blocking: a FIFO in its place must not hold the caller up.
  base::TFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  // A missing file, or a path component that is not a folder, means the defaults and later sources
  // apply; any other open failure raises.
  if (!file) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;  // no file: the defaults stand
    RaiseUnreadable(path, errno);
  }
  struct stat info;
  // The checks run on the opened descriptor, so they describe the very file that is then read, not
  // whatever the path names later.
  if (::fstat(file.Get(), &info) != 0) RaiseUnreadable(path, errno);
  if (!S_ISREG(info.st_mode))
    throw EError(text::Format("The database settings file %s is not a regular file", path.c_str()));
  // Only the effective user may own the file; a file owned by root fails this too when the process
  // runs as another user.
  if (info.st_uid != ::geteuid())
    throw EError(text::Format(
        "The database settings file %s belongs to another user (uid %u). It holds the database password, so it is "
        "used only when the user the server runs as (uid %u) owns it.",
        path.c_str(), static_cast<unsigned>(info.st_uid), static_cast<unsigned>(::geteuid())));
  // Any group or other read or write bit refuses the file: mode 0640 fails on S_IRGRP, while 0600
  // passes.
  if ((info.st_mode & (S_IRGRP | S_IROTH | S_IWGRP | S_IWOTH)) != 0)
    throw EError(text::Format(
        "The database settings file %s may be read or changed by other users (mode %04o). It holds the database "
        "password, so it is not used until only its owner may read and write it (chmod 600 %s).",
        path.c_str(), static_cast<unsigned>(info.st_mode & 07777), path.c_str()));
  // A first size check from fstat; the read loop checks again, since the file can grow after
  // fstat.
  if (static_cast<std::uint64_t>(info.st_size) > kMaxFileBytes)
    throw EError(text::Format("The database settings file %s is larger than %zu bytes", path.c_str(), kMaxFileBytes));

  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
    if (got < 0) {
      // A read interrupted by a signal is retried rather than treated as a failure.
      if (errno == EINTR) continue;
      RaiseUnreadable(path, errno);
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    // Checked after each append, so at most one 4096-byte read beyond kMaxFileBytes is ever held.
    if (bytes.size() > kMaxFileBytes)
      throw EError(text::Format("The database settings file %s is larger than %zu bytes", path.c_str(), kMaxFileBytes));
  }
  return bytes;
}

// Walks the bytes line by line. Each known key overwrites its field, so a repeated key keeps its
// last value; blank lines and '#' lines are skipped, and any other line must be name=value with a
// known name, or it raises with its 1-based line number.
void ParseConfig(const std::string& path, const std::string& bytes, TDatabaseCredentials& credentials) {
  std::size_t start = 0;
  int number = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    const std::string_view line(bytes.data() + start, end - start);
    // start moves past the '\n'; a last line without a break ends at bytes.size(), and a final
    // break adds no empty line, since the loop then stops.
    start = end + 1;
    ++number;
    // Measured on the raw line before trimming, so leading blanks count toward the limit.
    if (line.size() > kMaxLineLength)
      throw EError(text::Format("Line %d of the database settings file %s is too long", number, path.c_str()));
    const std::string_view content = base::Trim(line);
    if (content.empty() || content.front() == '#') continue;
    const std::size_t equals = content.find('=');
    const std::string_view key = base::Trim(content.substr(0, equals));
    // "=x" has an empty key and "  x" has no '=', so both are refused.
    if (equals == std::string_view::npos || key.empty())
      throw EError(text::Format("Line %d of the database settings file %s is not of the form name=value", number,
                                path.c_str()));
    // The value runs to the end of the line: a password may begin or end with blanks.
    std::string_view value = line.substr(line.find('=') + 1);
    // Removes one carriage return from a CRLF line, so "password= pw \r" stores " pw ".
    if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
    if (text::EqualsNoCase(key, "user")) {
      credentials.UserName = base::Trim(value);
    } else if (text::EqualsNoCase(key, "password")) {
      credentials.Password = value;
      // Set even for an empty value, so "password=" gives an empty password that counts as given.
      credentials.PasswordGiven = true;
    } else if (text::EqualsNoCase(key, "database")) {
      credentials.Database = base::Trim(value);
    } else if (text::EqualsNoCase(key, "lock_timeout")) {
      std::int32_t seconds = 0;
      // Only 0 to kMaxLockTimeoutSeconds is accepted; a negative or non-numeric value raises
      // rather than falling back to the default.
      if (!text::TryStrToInt(base::Trim(value), seconds) || seconds < 0 || seconds > kMaxLockTimeoutSeconds)
        throw EError(text::Format("Line %d of the database settings file %s: lock_timeout must be a number of "
                                  "seconds from 0 to %d",
                                  number, path.c_str(), kMaxLockTimeoutSeconds));
      credentials.LockTimeoutSeconds = seconds;
    } else if (text::EqualsNoCase(key, "charset")) {
      const std::string_view name = base::Trim(value);
      // An empty name is allowed and clears CharSet; any other must be one IsConnectionCharSetName
      // accepts, and the error lists every name in kCharacterSets.
      if (!name.empty() && !IsConnectionCharSetName(name)) {
        std::string known;
        for (const TCharacterSet& set : kCharacterSets) {
          if (!known.empty()) known += ", ";
          known += set.Name;
        }
        throw EError(text::Format("Line %d of the database settings file %s: charset must be empty or one of %s",
                                  number, path.c_str(), known.c_str()));
      }
      credentials.CharSet = std::string(name);
      // Stored upper-cased, so "utf8" becomes "UTF8".
      for (char& c : credentials.CharSet) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else {
      throw EError(text::Format("Line %d of the database settings file %s has the unknown setting '%.*s'", number,
                                path.c_str(), static_cast<int>(key.size()), key.data()));
    }
  }
}

// The password the service manager hands the service (LoadCredential=), when
// it does: the file's bytes up to a final line break.
std::optional<std::string> ReadPasswordCredential() {
  const char* folder = std::getenv(kCredentialsVariable);
  // Without the folder variable, or with it empty, there is no credential to read.
  if (folder == nullptr || *folder == '\0') return std::nullopt;
  const std::string path = std::string(folder) + "/" + kDatabasePasswordCredential;
  base::TFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file) {
    // Only a missing file counts as no credential; ENOTDIR raises here, unlike for the settings
    // file.
    if (errno == ENOENT) return std::nullopt;
    throw EError(text::Format("Cannot read the database password credential %s: %s", path.c_str(),
                              std::strerror(errno)));
  }
  struct stat info;
  if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode))
    throw EError(text::Format("The database password credential %s is not a regular file", path.c_str()));
  std::string password;
  // One read can take a byte more than kMaxLineLength, which the length check after it then
  // refuses.
  char buffer[kMaxLineLength + 1];
  for (;;) {
    const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      // Wipes the read buffer and the bytes gathered so far before raising.
      explicit_bzero(buffer, sizeof buffer);
      explicit_bzero(password.data(), password.size());
      throw EError(text::Format("Cannot read the database password credential %s: %s", path.c_str(),
                                std::strerror(error)));
    }
    if (got == 0) break;
    password.append(buffer, static_cast<std::size_t>(got));
    if (password.size() > kMaxLineLength) {
      explicit_bzero(buffer, sizeof buffer);
      explicit_bzero(password.data(), password.size());
      throw EError(text::Format("The database password credential %s is longer than %zu bytes", path.c_str(),
                                kMaxLineLength));
    }
  }
  // The buffer is wiped on success as well, once its bytes are in password.
  explicit_bzero(buffer, sizeof buffer);
  // Removes one final '\n' and then one '\r': "pw\r\n" gives "pw", while "pw\n\n" gives "pw\n".
  if (!password.empty() && password.back() == '\n') password.pop_back();
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return password;
}

}  // namespace

std::string DatabaseConfigPath() {
  return sys::MachinePath(kConfigFile);
}

// A call that finds the variable replaces the kept value; a call that finds none leaves the last
// kept value in place.
void TakeDatabasePasswordVariable() {
  std::lock_guard lock(GPasswordLock);
  const char* password = std::getenv(kPasswordVariable);
  if (password == nullptr) return;
  // The value is copied out before its environment bytes are wiped.
  GPasswordVariable = std::string(password);
  // The bytes themselves are wiped before the entry goes: the kernel shows
  // the environment the process started with (/proc/<pid>/environ, a core
  // dump) from that memory, whatever unsetenv does to the list.
  explicit_bzero(const_cast<char*>(password), std::strlen(password));
  ::unsetenv(kPasswordVariable);
}

void ForgetDatabasePasswordVariable() {
  std::lock_guard lock(GPasswordLock);
  GPasswordVariable.reset();
}

TDatabaseCredentials ReadDatabaseCredentials() {
  // Runs first, so a variable still set is taken out of the environment before any later source is
  // read.
  TakeDatabasePasswordVariable();
  TDatabaseCredentials credentials;
  const std::string path = DatabaseConfigPath();
  // A missing file leaves the defaults; a refused or malformed file raises before any later source
  // is consulted.
  if (const std::optional<std::string> bytes = ReadPrivateFile(path)) ParseConfig(path, *bytes, credentials);
  // An empty user variable is ignored, which leaves the file's name or the default.
  if (const char* user = std::getenv(kUserVariable); user != nullptr && *user != '\0') credentials.UserName = user;
  {
    std::lock_guard lock(GPasswordLock);
    // An empty kept password is ignored, as is an empty credential below, so neither can blank a
    // password that came from the file.
    if (GPasswordVariable && !GPasswordVariable->empty()) {
      credentials.Password = *GPasswordVariable;
      credentials.PasswordGiven = true;
    }
  }
  // The credential overrides both the file and the variable; the optional's copy is wiped once it
  // has been copied into credentials.
  if (std::optional<std::string> password = ReadPasswordCredential(); password && !password->empty()) {
    credentials.Password = *password;
    credentials.PasswordGiven = true;
    explicit_bzero(password->data(), password->size());
  }
  return credentials;
}

}  // namespace ss::appserver
