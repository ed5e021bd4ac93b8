#include "appserver/db/fb/EngineFence.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <firebird/Interface.h>

#include "platform/base/Errors.h"
#include "platform/base/Fd.h"
#include "platform/text/Text.h"

namespace ss::appserver::fb {
namespace {

constexpr const char* kConfigVariable = "FIREBIRD";
// The folder of the engine's lock table and shared memory.
constexpr const char* kLockVariable = "FIREBIRD_LOCK";
constexpr const char* kConfigFile = "firebird.conf";
// The engine's plugin list: where external routine engines are named.
constexpr const char* kPluginsFile = "plugins.conf";
constexpr const char* kLockFolder = "lock";
// The folder of the engine's character sets, under its root.
constexpr const char* kCharSetFolder = "intl";

std::mutex GFenceLock;
std::string GFencedFolder;   // guarded by GFenceLock
std::string GPrivateFolder;  // guarded by GFenceLock

// Removes the private folder at the end of the process.
void RemovePrivateFolder() {
  std::lock_guard lock(GFenceLock);
  if (GPrivateFolder.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(GPrivateFolder, ignored);
  GPrivateFolder.clear();
}

// The absolute path of folder with its links resolved, for the part of it
// that exists; the rest is appended as given.
std::string CanonicalFolder(const std::string& folder) {
  std::filesystem::path path = std::filesystem::absolute(folder).lexically_normal();
  std::filesystem::path missing;
  for (;;) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr) {
      std::filesystem::path result = std::filesystem::path(resolved) / missing;
      std::string text = result.lexically_normal().string();
      while (text.size() > 1 && text.back() == '/') text.pop_back();
      return text;
    }
    if (errno != ENOENT || !path.has_parent_path() || path == path.parent_path())
      throw EError(text::Format("Cannot resolve the database folder %s: %s", folder.c_str(), std::strerror(errno)));
    missing = path.filename() / missing;
    path = path.parent_path();
  }
}

// A folder name the configuration file cannot misread: ';' separates
// folders, '#' starts a comment, "$(" a macro.
void CheckWritable(const std::string& folder) {
  const bool unsafe = folder.find_first_of(";#\"\r\n") != std::string::npos || folder.find("$(") != std::string::npos;
  if (unsafe)
    throw EError(text::Format("The folder %s cannot be named in the database engine's configuration: it holds one of "
                              "the characters ; # \" $( or a line break",
                              folder.c_str()));
}

constexpr const char* kPrivatePrefix = "socketserver-engine.";

// The folder the private folder is made in: $TMPDIR, or /tmp. It must be a
// folder that no other local user can take over: absolute, existing,
// writable by us, owned by us or root, and writable by others only when
// sticky (as /tmp is), so nobody else can rename or replace what we put in.
std::string TemporaryFolder() {
  const char* variable = std::getenv("TMPDIR");
  const std::string given = variable != nullptr && *variable != '\0' ? variable : "/tmp";
  if (given.front() != '/')
    throw EError(text::Format("The temporary folder %s (TMPDIR) is not an absolute path", given.c_str()));
  char resolved[PATH_MAX];
  if (::realpath(given.c_str(), resolved) == nullptr)
    throw EError(text::Format("Cannot use the temporary folder %s: %s", given.c_str(), std::strerror(errno)));
  const std::string folder = resolved;
  CheckWritable(folder);
  struct stat info;
  if (::stat(folder.c_str(), &info) != 0)
    throw EError(text::Format("Cannot use the temporary folder %s: %s", folder.c_str(), std::strerror(errno)));
  if (!S_ISDIR(info.st_mode))
    throw EError(text::Format("The temporary folder %s is not a folder", folder.c_str()));
  if (info.st_uid != ::geteuid() && info.st_uid != 0)
    throw EError(text::Format("The temporary folder %s belongs to another user (%ld)", folder.c_str(),
                              static_cast<long>(info.st_uid)));
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
    throw EError(text::Format("The temporary folder %s is writable by other users and not sticky", folder.c_str()));
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    throw EError(text::Format("Cannot write into the temporary folder %s: %s", folder.c_str(), std::strerror(errno)));
  return folder;
}

// Removes the private folders that processes of this user left behind when
// they were killed: named after a process that no longer runs.
void RemoveStaleFolders(const std::string& parent) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(parent, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kPrivatePrefix, 0) != 0) continue;
    const std::string rest = name.substr(std::strlen(kPrivatePrefix));
    const std::size_t dot = rest.find('.');
    char* end = nullptr;
    const long pid = std::strtol(rest.c_str(), &end, 10);
    if (dot == std::string::npos || end != rest.c_str() + dot || pid <= 0) continue;
    struct stat info;
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

std::string MakePrivateFolder() {
  const std::string parent = TemporaryFolder();
  RemoveStaleFolders(parent);
  std::string pattern = parent + "/" + kPrivatePrefix + std::to_string(::getpid()) + ".XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr)
    throw EError(text::Format("Cannot make the database engine's configuration folder %s: %s", pattern.c_str(),
                              std::strerror(errno)));
  return pattern;  // mode 0700
}

void WriteFile(const std::string& path, const std::string& content) {
  base::TFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  bool written = file.Valid() && ::write(file.Get(), content.data(), content.size()) ==
                                     static_cast<ssize_t>(content.size());
  written = written && ::close(file.Release()) == 0;
  if (!written)
    throw EError(text::Format("Cannot write the database engine's configuration %s: %s", path.c_str(),
                              std::strerror(errno)));
}

std::string ConfigText(const std::string& allowed, const std::string& privateFolder) {
  return text::Format(
      "# The database engine inside socketserver (process %ld): its own configuration,\n"
      "# written at start. The machine's configuration is not used.\n"
      "\n"
      "# Only the engine inside this process: no network connections (remote\n"
      "# servers, loopback), so EXECUTE STATEMENT ... ON EXTERNAL reaches no host.\n"
      "Providers = Engine12\n"
      "# Database files only in the site database's folder.\n"
      "DatabaseAccess = Restrict %s\n"
      "# No external tables, no UDF libraries.\n"
      "ExternalFileAccess = None\n"
      "UdfAccess = None\n"
      "# No user management: the security database never exists, and there is no user manager.\n"
      "SecurityDatabase = %s/security.fdb\n"
      "UserManager =\n"
      "# Sort and other temporary files in this folder.\n"
      "TempDirectories = %s\n",
      static_cast<long>(::getpid()), allowed.c_str(), privateFolder.c_str(), privateFolder.c_str());
}

// The plugin list: no external routine engine is named, so CREATE FUNCTION
// / PROCEDURE / TRIGGER ... EXTERNAL NAME ... ENGINE finds none to load.
std::string PluginsText() {
  return "# The database engine inside socketserver: no external routine engines.\n";
}

// The installation's character-set folder: where the engine reads its
// character-set configuration. Asked after the root variable is set, so a
// layout whose folders follow the root answers the private folder; the
// installation's own is then the one beside the engine.
std::string InstalledCharSetFolder(const std::string& privateFolder) {
  Firebird::IConfigManager* config = Firebird::fb_get_master_interface()->getConfigManager();
  const char* folder = config->getDirectory(Firebird::IConfigManager::DIR_INTL);
  std::string result = folder != nullptr ? folder : "";
  if (result.empty() || result.rfind(privateFolder, 0) == 0) {
    const char* install = config->getInstallDirectory();
    result = std::string(install != nullptr ? install : "") + "/" + kCharSetFolder;
  }
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

bool IsSharedLibrary(const std::string& name) {
  return name.size() > 3 && (name.compare(name.size() - 3, 3, ".so") == 0 || name.find(".so.") != std::string::npos);
}

// The engine's character sets inside the fence. The engine reads its
// character-set configuration from the installation's folder, but loads the
// library that configuration names through the root variable
// ($(root)/intl/...), and it takes a symbol from a library only when the
// name the library was loaded by is the library's real path. So:
//   - the private folder gets intl/ with a link to every file of the
//     installation's character-set folder;
//   - every library among them is loaded here first by its real path, and
//     stays loaded: the engine's load through the link then finds it loaded
//     already, under its real name.
// Without a character-set folder there is nothing to share: the built-in
// sets (NONE, OCTETS, ASCII, UNICODE_FSS, UTF8) work as they would anyway.
void ShareCharacterSets(const std::string& privateFolder) {
  const std::string installed = InstalledCharSetFolder(privateFolder);
  std::error_code error;
  if (!std::filesystem::is_directory(installed, error)) return;
  const std::string shared = privateFolder + "/" + kCharSetFolder;
  if (::mkdir(shared.c_str(), 0700) != 0)
    throw EError(text::Format("Cannot make the folder %s: %s", shared.c_str(), std::strerror(errno)));
  for (const auto& entry : std::filesystem::directory_iterator(installed, error)) {
    const std::string name = entry.path().filename().string();
    const std::string target = entry.path().string();
    if (::symlink(target.c_str(), (shared + "/" + name).c_str()) != 0)
      throw EError(text::Format("Cannot link %s into the database engine's configuration folder %s: %s",
                                target.c_str(), shared.c_str(), std::strerror(errno)));
    if (!IsSharedLibrary(name)) continue;
    char real[PATH_MAX];
    if (::realpath(target.c_str(), real) == nullptr)
      throw EError(text::Format("Cannot resolve %s: %s", target.c_str(), std::strerror(errno)));
    // Never closed: the engine holds it for the life of the process.
    if (::dlopen(real, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE) == nullptr) {
      const char* why = ::dlerror();
      throw EError(text::Format("Cannot load the database engine's character sets %s: %s", real,
                                why != nullptr ? why : "unknown error"));
    }
  }
  if (error)
    throw EError(text::Format("Cannot read the folder %s: %s", installed.c_str(), error.message().c_str()));
}

}  // namespace

std::string FenceEngine(const std::string& databaseFolder) {
  const std::string allowed = CanonicalFolder(databaseFolder);
  CheckWritable(allowed);
  std::lock_guard lock(GFenceLock);
  if (!GFencedFolder.empty()) {
    if (GFencedFolder == allowed) return allowed;
    throw EError(text::Format("The database engine of this process is fenced to %s already", GFencedFolder.c_str()));
  }
  const std::string privateFolder = MakePrivateFolder();
  const std::string lockFolder = privateFolder + "/" + kLockFolder;
  try {
    WriteFile(privateFolder + "/" + kConfigFile, ConfigText(allowed, privateFolder));
    WriteFile(privateFolder + "/" + kPluginsFile, PluginsText());
    if (::mkdir(lockFolder.c_str(), 0700) != 0)
      throw EError(text::Format("Cannot make the folder %s: %s", lockFolder.c_str(), std::strerror(errno)));
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove_all(privateFolder, ignored);
    throw;
  }
  // With a trailing separator, so the names the engine appends land inside the
  // folder whether or not it adds one itself.
  if (::setenv(kLockVariable, (lockFolder + "/").c_str(), 1) != 0)
    throw EError(text::Format("Cannot set %s: %s", kLockVariable, std::strerror(errno)));
  if (::setenv(kConfigVariable, privateFolder.c_str(), 1) != 0)
    throw EError(text::Format("Cannot set %s: %s", kConfigVariable, std::strerror(errno)));
  try {
    ShareCharacterSets(privateFolder);
  } catch (...) {
    ::unsetenv(kConfigVariable);
    ::unsetenv(kLockVariable);
    std::error_code ignored;
    std::filesystem::remove_all(privateFolder, ignored);
    throw;
  }
  const bool first = GPrivateFolder.empty();
  GPrivateFolder = privateFolder;
  GFencedFolder = allowed;
  if (first) std::atexit(RemovePrivateFolder);
  return allowed;
}

std::string FencedFolder() {
  std::lock_guard lock(GFenceLock);
  return GFencedFolder;
}

}  // namespace ss::appserver::fb
