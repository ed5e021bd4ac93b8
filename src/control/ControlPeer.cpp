/*
 * Locates the control socket and decides whether a connected peer may use the channel, going by
 * the kernel's credentials rather than anything the peer says. RuntimeFolder prefers the first
 * folder systemd passes in RUNTIME_DIRECTORY and otherwise falls back to the machine path. PeerOf
 * reads the peer's pid, uid and gid. PeerAllowed first checks uid and gid, then asks the password
 * and group databases.
 */
#include "control/ControlPeer.h"

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/base/Errors.h"
#include "platform/sys/ProcessPaths.h"

namespace ss::control {

namespace {

constexpr const char* kRuntimeFolder = "run/socketserver";

}  // namespace

std::string RuntimeFolder() {
  if (const char* folders = std::getenv("RUNTIME_DIRECTORY"); folders != nullptr && *folders != '\0') {
    std::string first(folders);
    // Only the first colon-separated entry counts, and trailing slashes are cut, but a lone "/" is
    // kept: "/run/a//:/run/b" becomes "/run/a".
    first = first.substr(0, first.find(':'));
    while (first.size() > 1 && first.back() == '/') first.pop_back();
    // An empty or relative first entry falls through to the fixed folder.
    if (!first.empty() && first[0] == '/') return first;
  }
  return sys::MachinePath(kRuntimeFolder);
}

std::string ControlSocketPath() { return RuntimeFolder() + "/" + kControlSocketName; }

std::string DefaultClientSocketPath() { return sys::MachinePath(kRuntimeFolder) + "/" + kControlSocketName; }

TPeer PeerOf(int fd) {
  ucred credentials{};
  // The size is compared after the call, so a shorter answer from the kernel raises instead of
  // yielding half-filled credentials.
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
    throw EError(std::string("cannot tell who connected: ") + std::strerror(errno));
  return TPeer{credentials.pid, credentials.uid, credentials.gid};
}

namespace {

// Whether the account uid belongs to group (primary or supplementary).
bool AccountInGroup(uid_t uid, gid_t group) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when there is no fixed limit, so 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // An unknown uid or a failed lookup counts as not in the group.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return false;
  if (entry.pw_gid == group) return true;
  // At most this many groups are looked at: an account in more is not
  // looked through further (the server's group is then missed, not wrongly
  // found).
  constexpr int kMaxGroups = 1024;
  std::vector<gid_t> groups(kMaxGroups);
  int count = kMaxGroups;
  // A negative return means the account has more groups than fit, so count is held to the buffer's
  // size.
  if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) count = kMaxGroups;
  for (int i = 0; i < count && i < kMaxGroups; ++i)
    if (groups[static_cast<std::size_t>(i)] == group) return true;
  return false;
}

}  // namespace

bool PeerAllowed(const TPeer& peer, uid_t serverUid, gid_t serverGid) {
  // Cheap checks come first, so root, the server's account and its primary group skip the database
  // lookups.
  if (peer.Uid == 0 || peer.Uid == serverUid) return true;
  if (peer.Gid == serverGid) return true;
  return AccountInGroup(peer.Uid, serverGid);
}

}  // namespace ss::control
