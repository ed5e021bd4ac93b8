/*
 * Finds and runs system administration tools to create the service account and its group, prepare
 * folders the service owns, and reload systemd. RunTool spawns a program without a shell and polls
 * it with a growing pause until it ends or its deadline passes. EnsureServiceAccount and
 * ReloadServiceManager build on RunTool and FindTool. They touch real accounts and the manager
 * only when IsMachineRootSystem holds, and GiveFolderTo changes ownership only then. Under any
 * other root these succeed without changing the real system.
 */
#include "platform/service/ServiceAccount.h"

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/service/SystemError.h"
#include "platform/service/UnitFiles.h"
#include "platform/sys/ProcessPaths.h"

extern char** environ;

namespace ss::service {
namespace {

constexpr int kToolTimeoutMs = 60000;
constexpr std::size_t kMaxAccountName = 32;

bool Exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

std::string FindTool(const std::string& name) {
  for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
    const std::string path = folder + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

bool IsMachineRootSystem() { return sys::MachineRoot() == "/"; }

bool IsValidAccountName(const std::string& name) {
  if (name.empty() || name.size() > kMaxAccountName) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    // Digits and '-' are allowed only after the first character: "svc-1" passes, but "1svc" and
    // "Svc" fail because capitals are never allowed.
    const bool ok = (c >= 'a' && c <= 'z') || c == '_' || (i > 0 && ((c >= '0' && c <= '9') || c == '-'));
    if (!ok) return false;
  }
  return true;
}

int RunTool(const std::string& program, const std::initializer_list<std::string>& arguments, int timeoutMs) {
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into the strings of words, so words must stay unchanged until posix_spawn has run.
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    // A child ended by a signal counts as failed (-1), the same as one that could not be started.
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(pause);
    // The pause doubles from 1 ms to a ceiling of 50 ms (1, 2, 4, 8, 16, 32, 50, 50, ...). Short
    // tools are noticed quickly, and long ones are not polled in a busy loop.
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

DWORD EnsureServiceAccount(const std::string& name, bool createWhenMissing) {
  if (!IsValidAccountName(name)) return ERROR_INVALID_SERVICE_ACCOUNT;
  if (!IsMachineRootSystem()) return NO_ERROR;
  // An existing account is accepted as it is, whatever its group or shell.
  if (::getpwnam(name.c_str())) return NO_ERROR;
  if (!createWhenMissing) return ERROR_INVALID_SERVICE_ACCOUNT;
  // The group is made first, and only when missing, because useradd is given --gid with the same
  // name and needs that group to exist.
  if (!::getgrnam(name.c_str())) {
    const std::string groupadd = FindTool("groupadd");
    if (groupadd.empty() || RunTool(groupadd, {"--system", name}, kToolTimeoutMs) != 0)
      return ERROR_INVALID_SERVICE_ACCOUNT;
  }
  const std::string useradd = FindTool("useradd");
  if (useradd.empty() ||
      RunTool(useradd,
              {"--system", "--gid", name, "--no-create-home", "--home-dir", "/nonexistent", "--shell",
               "/usr/sbin/nologin", "--comment", "socketserver service", name},
              kToolTimeoutMs) != 0)
    return ERROR_INVALID_SERVICE_ACCOUNT;
  // The account is looked up again, so success means it is really visible and not only that
  // useradd exited with 0.
  return ::getpwnam(name.c_str()) ? NO_ERROR : ERROR_INVALID_SERVICE_ACCOUNT;
}

DWORD GiveFolderTo(const std::string& folder, const std::string& account) {
  // Each ancestor is made in turn: for "/var/lib/x" it makes "/var", then "/var/lib", then
  // "/var/lib/x". One that already exists (EEXIST) is passed over.
  for (std::size_t cut = folder.find('/', 1);; cut = folder.find('/', cut + 1)) {
    const std::string prefix = folder.substr(0, cut);
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return ErrorOfErrno(errno);
    if (cut == std::string::npos) break;
  }
  // The database and what the service writes beside it: the account and its
  // group only.
  if (::chmod(folder.c_str(), kServiceFolderMode) != 0) return ErrorOfErrno(errno);
  if (!IsMachineRootSystem()) return NO_ERROR;
  const passwd* user = ::getpwnam(account.c_str());
  if (!user) return ERROR_INVALID_SERVICE_ACCOUNT;
  if (::chown(folder.c_str(), user->pw_uid, user->pw_gid) != 0) return ErrorOfErrno(errno);
  return NO_ERROR;
}

bool ReloadServiceManager(std::string* why) {
  // Without a running systemd there is nothing to reload, and that counts as success.
  if (!IsMachineRootSystem() || !Exists("/run/systemd/system")) return true;
  const std::string systemctl = FindTool("systemctl");
  if (systemctl.empty()) return true;
  if (RunTool(systemctl, {"daemon-reload"}, kToolTimeoutMs) == 0) return true;
  if (why) *why = "systemctl daemon-reload failed";
  return false;
}

}  // namespace ss::service
