// Who may use the control channel, and where its socket is.
//
// The socket is "control.sock" in the server's runtime folder: the first
// folder of $RUNTIME_DIRECTORY when systemd gave one (RuntimeDirectory= of
// the unit), else run/socketserver below the machine root, which is where
// systemd makes it for the installed service too, so `socketserver ctl`
// finds a service and a desktop server alike in run/socketserver. The socket file is the
// server's account's and its group's (mode 0660) in a folder only they may
// enter (0750).
//
// A connection's peer, as the kernel tells it (SO_PEERCRED), may use the
// channel when it is root, the server's own account, or a member of the
// server's group (its primary group or a supplementary one); anyone else is
// refused. Stateless; any thread.
#pragma once

#include <sys/types.h>

#include <string>

namespace ss::control {

inline constexpr const char* kControlSocketName = "control.sock";
inline constexpr unsigned kControlSocketMode = 0660;
inline constexpr unsigned kControlFolderMode = 0750;

// The server's runtime folder, without a trailing separator.
std::string RuntimeFolder();
// RuntimeFolder()/control.sock: where the server listens.
std::string ControlSocketPath();
// run/socketserver/control.sock below the machine root: where ctl looks by
// default. Not $RUNTIME_DIRECTORY, which in ctl's environment (a monitoring
// service's unit, say) names that unit's folder, not the server's.
std::string DefaultClientSocketPath();

struct TPeer {
  pid_t Pid = 0;
  uid_t Uid = static_cast<uid_t>(-1);
  gid_t Gid = static_cast<gid_t>(-1);
};

// The peer of a connected local socket; raises EError when the kernel does
// not tell.
TPeer PeerOf(int fd);
// Whether peer may use the channel of a server running as serverUid with
// the group serverGid (see above).
bool PeerAllowed(const TPeer& peer, uid_t serverUid, gid_t serverGid);

}  // namespace ss::control
