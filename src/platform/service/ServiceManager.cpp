/*
 * Carries out the manager's operations as file changes in the unit folder. Open checks up front
 * that a caller asking to write may write the folder. CreateService validates the request and
 * refuses a name any search folder already holds. It then prepares the account and the writable
 * folders, writes the text UnitText builds through WriteNewFile, and for the boot, system and
 * automatic start types adds the wants symlink. Delete removes the link, then the unit, and a
 * successful create or delete ends with Reload.
 */
#include "platform/service/ServiceManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/service/ServiceAccount.h"
#include "platform/service/SystemError.h"
#include "platform/service/UnitFiles.h"
#include "platform/base/Strings.h"
#include "platform/sys/ProcessPaths.h"

namespace ss::service {
namespace {

// Readable by all, writable by the owner; fchmodat sets it again after open because the process
// umask may have cleared bits of the mode open was given.
constexpr mode_t kUnitMode = 0644;

DWORD MakeFolders(const std::string& path) { return sys::MakeFolders(path, 0755) ? NO_ERROR : ErrorOfErrno(errno); }

// lstat does not follow links, so a dangling symlink at path still counts as present.
bool PathExists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// The unit change is already on disk when this runs, so a failed reload is reported on standard
// error and not returned as an error.
void Reload() {
  std::string why;
  if (!ReloadServiceManager(&why))
    std::fprintf(stderr, "warning: %s; run \"systemctl daemon-reload\" to make systemd see the change\n", why.c_str());
}

// Writes the whole file under a temporary name, then links it to its name,
// which fails when the name is taken: no half unit is ever seen, and two
// installs never overwrite each other.
DWORD WriteNewFile(const std::string& path, const std::string& text) {
  // The pid keeps concurrent installers apart, e.g. "foo.service.new-4242"; O_TRUNC empties a file
  // left under the same name.
  const std::string temporary = path + ".new-" + std::to_string(::getpid());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kUnitMode);
  if (fd < 0) return ErrorOfErrno(errno);
  std::size_t done = 0;
  int error = 0;
  while (done < text.size()) {
    const ssize_t count = ::write(fd, text.data() + done, text.size() - done);
    if (count < 0 && errno == EINTR) continue;
    // A write of zero bytes becomes EIO so the loop cannot spin without progress.
    if (count <= 0) {
      error = count < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(count);
  }
  // Each later step runs only if all before it succeeded, so error keeps the first failure; fsync
  // puts the contents on disk before the name can appear.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::fchmodat(AT_FDCWD, temporary.c_str(), kUnitMode, 0) != 0) error = errno;
  // link, unlike rename, fails with EEXIST instead of replacing an existing unit.
  if (error == 0 && ::link(temporary.c_str(), path.c_str()) != 0) error = errno;
  ::unlink(temporary.c_str());
  if (error == EEXIST) return ERROR_SERVICE_EXISTS;
  return ErrorOfErrno(error);
}

}  // namespace

DWORD TServiceControlManager::Open(DWORD desiredAccess, std::unique_ptr<TServiceControlManager>& manager) {
  manager.reset();
  const std::string folder = UnitFolder();
  // Any bit beyond query-config and the one marked enumerate asks for writing:
  // SC_MANAGER_ALL_ACCESS (0xF003F) does, while 0x0005 masks to 0 and skips both checks.
  const bool writes = (desiredAccess & ~SERVICE_QUERY_CONFIG & ~0x0004u /* enumerate */) != 0;
  if (writes) {
    // Only under a test root are the folders made here; on the machine's own root the unit folder
    // must already exist.
    if (!IsMachineRootSystem()) {
      if (const DWORD error = MakeFolders(folder + "/multi-user.target.wants")) return error;
    }
    // Every failure other than a missing folder is reported as EACCES.
    if (::access(folder.c_str(), W_OK) != 0) return ErrorOfErrno(errno == ENOENT ? ENOENT : EACCES);
  }
  manager.reset(new TServiceControlManager());
  return NO_ERROR;
}

std::string TServiceControlManager::UnitText(const TServiceCreateInfo& info, const std::string& account) {
  std::string writable;
  // Each path gets a leading '-' so systemd ignores it when missing; with doubleVariables false
  // only '%' is doubled.
  for (const auto& path : info.WritablePaths) writable += " " + EscapeCommandWord("-" + path, false);
  // Under a test root the root itself becomes writable and is passed to the service as
  // SOCKETSERVER_SYSROOT.
  const bool testRoot = !IsMachineRootSystem();
  if (testRoot) writable += " " + EscapeCommandWord("-" + sys::MachineRoot(), false);
  std::string text;
  text += "# " + info.ServiceName + ".service, written by the program's install switch and removed by its\n";
  text += "# uninstall switch. Local changes belong in a drop-in (systemctl edit " + info.ServiceName + ").\n";
  text += "[Unit]\n";
  text += "Description=" + EscapeUnitText(info.DisplayName) + "\n";
  text += "After=network-online.target\n";
  text += "Wants=network-online.target\n";
  text += "\n[Service]\n";
  text += "Type=notify\n";
  text += "ExecStart=" + EscapeCommandWord(info.BinaryPathName) + "\n";
  text += "User=" + account + "\n";
  if (account == kServiceAccount) text += "Group=" + account + "\n";  // its own group, made with it
  if (testRoot) text += "Environment=" + EscapeCommandWord("SOCKETSERVER_SYSROOT=" + sys::MachineRoot(), false) + "\n";
  text += "AmbientCapabilities=CAP_NET_BIND_SERVICE\n";
  text += "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n";
  text += "NoNewPrivileges=yes\n";
  text += "ProtectSystem=strict\n";
  text += "ProtectHome=yes\n";
  text += "PrivateTmp=yes\n";
  text += "PrivateDevices=yes\n";
  text += "ProtectKernelTunables=yes\n";
  text += "ProtectKernelModules=yes\n";
  text += "ProtectControlGroups=yes\n";
  text += "RestrictSUIDSGID=yes\n";
  text += "PrivateMounts=yes\n";
  text += "ProtectKernelLogs=yes\n";
  text += "ProtectClock=yes\n";
  text += "ProtectHostname=yes\n";
  text += "ProtectProc=invisible\n";
  text += "LockPersonality=yes\n";
  text += "RestrictRealtime=yes\n";
  text += "RestrictNamespaces=yes\n";
  // Clients come over TCP; the notify socket and the engine's own
  // connections are local sockets.
  text += "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n";
  text += "SystemCallArchitectures=native\n";
  // What a service of this kind calls, the database engine and Qt offscreen
  // included (checked with scripts/syscall-check.sh); anything else fails
  // with EPERM rather than killing the process.
  text += "SystemCallFilter=@system-service\n";
  text += "SystemCallErrorNumber=EPERM\n";
  // Files the service makes are its account's alone; nothing of its shared
  // memory outlives it; no core file holds the database password.
  text += "UMask=0077\n";
  text += "RemoveIPC=yes\n";
  text += "LimitCORE=0\n";
  text += "StateDirectory=socketserver\n";
  text += "StateDirectoryMode=0750\n";
  text += "LogsDirectory=socketserver\n";
  text += "LogsDirectoryMode=0750\n";
  text += "RuntimeDirectory=socketserver\n";
  text += "RuntimeDirectoryMode=0750\n";
  text += "RuntimeDirectoryPreserve=yes\n";
  // substr(1) drops the blank that leads the first path; with no paths the line is left out.
  if (!writable.empty()) text += "ReadWritePaths=" + writable.substr(1) + "\n";
  text += "TimeoutStopSec=90\n";
  // The main loop pings while it runs; a hung server is restarted, as is
  // one that failed.
  text += "WatchdogSec=" + std::to_string(kWatchdogSeconds) + "\n";
  text += "Restart=on-failure\n";
  text += "RestartSec=5\n";
  // Only these three start types get an [Install] section, the same ones CreateService gives the
  // wants link.
  if (info.StartType == SERVICE_AUTO_START || info.StartType == SERVICE_BOOT_START ||
      info.StartType == SERVICE_SYSTEM_START)
    text += "\n[Install]\nWantedBy=multi-user.target\n";
  return text;
}

DWORD TServiceControlManager::CreateService(const TServiceCreateInfo& info) {
  if (!IsValidServiceName(info.ServiceName)) return ERROR_INVALID_NAME;
  // Checked before anything is touched: the executable must be an absolute path, no text may hold
  // a control character, and StartType may not exceed SERVICE_DISABLED (4).
  if (info.BinaryPathName.empty() || info.BinaryPathName[0] != '/' || HasControlCharacter(info.BinaryPathName) ||
      HasControlCharacter(info.DisplayName) || info.StartType > SERVICE_DISABLED)
    return ERROR_INVALID_PARAMETER;
  for (const auto& path : info.WritablePaths)
    if (path.empty() || path[0] != '/' || HasControlCharacter(path)) return ERROR_INVALID_PARAMETER;
  const std::string unitPath = UnitPath(info.ServiceName);
  // A unit of a package (lib/systemd/system) counts: the service exists.
  if (PathExists(unitPath) || !InstalledUnitPath(info.ServiceName).empty()) return ERROR_SERVICE_EXISTS;

  // No name, an empty name or "LocalSystem" all mean the dedicated account, passed to
  // EnsureServiceAccount with systemAccount set.
  const bool systemAccount = !info.ServiceStartName || info.ServiceStartName->empty() ||
                             *info.ServiceStartName == "LocalSystem";
  const std::string account = systemAccount ? kServiceAccount : *info.ServiceStartName;
  if (const DWORD error = EnsureServiceAccount(account, systemAccount)) return error;
  for (const auto& path : info.WritablePaths)
    if (const DWORD error = GiveFolderTo(path, account)) return error;

  // The unit is written only after the account and folders are ready; a name taken meanwhile
  // yields ERROR_SERVICE_EXISTS from WriteNewFile.
  if (const DWORD error = WriteNewFile(unitPath, UnitText(info, account))) return error;
  if (info.StartType <= SERVICE_AUTO_START) {
    const std::string link = WantsLinkPath(info.ServiceName);
    DWORD error = MakeFolders(base::FolderOf(link));
    // The relative target "../<name>.service" resolves from the wants folder to the unit; a link
    // already there is accepted.
    if (!error && ::symlink(("../" + info.ServiceName + ".service").c_str(), link.c_str()) != 0 && errno != EEXIST)
      error = ErrorOfErrno(errno);
    // A failed link step removes the unit again; the account and the folders' ownership stay as
    // set.
    if (error) {
      ::unlink(unitPath.c_str());
      return error;
    }
  }
  Reload();
  return NO_ERROR;
}

DWORD TServiceControlManager::OpenService(const std::string& serviceName, DWORD /*desiredAccess*/,
                                          std::unique_ptr<TServiceHandle>& service) {
  service.reset();
  if (!IsValidServiceName(serviceName)) return ERROR_INVALID_NAME;
  // Only the unit folder under the machine root is checked, so a unit that only a package ships is
  // not found here; desiredAccess is ignored.
  if (!PathExists(UnitPath(serviceName))) return ERROR_SERVICE_DOES_NOT_EXIST;
  service = std::make_unique<TServiceHandle>(serviceName);
  return NO_ERROR;
}

DWORD TServiceHandle::QueryConfig(TServiceConfig& config) const {
  const auto found = QueryServiceConfig(FName);
  if (!found) return ERROR_SERVICE_DOES_NOT_EXIST;
  config = *found;
  return NO_ERROR;
}

DWORD TServiceHandle::Delete() {
  const std::string link = WantsLinkPath(FName);
  // The link goes first and may already be absent, as for a demand-start service that never had
  // one.
  if (::unlink(link.c_str()) != 0 && errno != ENOENT) return ErrorOfErrno(errno);
  // A missing unit file reads as ERROR_SERVICE_DOES_NOT_EXIST, and no reload follows.
  if (::unlink(UnitPath(FName).c_str()) != 0)
    return errno == ENOENT ? ERROR_SERVICE_DOES_NOT_EXIST : ErrorOfErrno(errno);
  Reload();
  return NO_ERROR;
}

}  // namespace ss::service
