/*
 * Runs the Unix-domain control socket. Open binds the socket and starts an accept thread that
 * polls the listening socket and an eventfd. Admit checks each peer, sets a send time-out and
 * starts a connection thread that reads one line, passes it to the handler and writes the answer.
 * FConnections and FActive are shared with those threads under FLock, and Reap joins the threads
 * that have finished. Close writes the eventfd, which wakes every poll, then joins the accept
 * thread before all the connection threads, so no new connection can start while they are reaped.
 */
#include "control/ControlChannel.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "platform/base/Errors.h"
#include "platform/sys/ProcessPaths.h"

namespace ss::control {
namespace {

using TClock = std::chrono::steady_clock;

// Every open failure uses this message, with the text of the errno value given.
EError OpenError(const std::string& path, int error) {
  return EError("Cannot open the control socket " + path + ": " + std::strerror(error));
}

// Writes the whole line, each send bounded by the socket's send time-out;
// false when the peer went or the time ran out.
bool SendLine(int fd, const std::string& line) {
  std::size_t sent = 0;
  while (sent < line.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; with the
    // SO_SNDTIMEO that Admit sets, a stalled peer makes send fail too, so each write is bounded.
    const ssize_t count = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    // Zero bytes or any error other than EINTR counts as the peer gone.
    if (count <= 0) return false;
    sent += static_cast<std::size_t>(count);
  }
  return true;
}

int MillisecondsLeft(TClock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
  // Past the deadline this gives 0, so poll checks once and returns at once instead of waiting.
  return left <= 0 ? 0 : static_cast<int>(left);
}

class TSocketReply final : public IControlReply {
 public:
  explicit TSocketReply(int fd) : FFd(fd) {}
  void Progress(int position) override {
    // Skips repeated positions, and stops writing after one failed send, so a peer that went does
    // not cost a send time-out on every tick.
    if (FGone || position == FLast) return;
    FLast = position;
    FGone = !SendLine(FFd, ProgressLine(position));
  }

 private:
  int FFd;
  int FLast = -1;
  bool FGone = false;
};

}  // namespace

TControlChannel::TControlChannel(TControlChannelSettings settings, IControlHandler& handler)
    : FSettings(std::move(settings)),
      FHandler(handler),
      FRefusals(FSettings.Report ? FSettings.Report : [](const std::string&) {}, FSettings.ReportInterval) {}

TControlChannel::~TControlChannel() { Close(); }

void TControlChannel::Open() {
  const std::string& path = FSettings.SocketPath;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must hold the path and its terminating zero, hence the >= test; an empty path is
  // refused the same way.
  if (path.empty() || path.size() >= sizeof address.sun_path) throw OpenError(path, ENAMETOOLONG);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const std::string folder = path.substr(0, path.rfind('/'));
  if (!folder.empty() && !sys::MakeFolders(folder, kControlFolderMode)) throw OpenError(path, errno);
  // A socket left by a run that ended without its close; this process holds
  // the single-instance lock, so no live server owns it. Anything else of
  // that name is not touched.
  struct stat info;
  // lstat, not stat: a symbolic link with the socket's name is not followed and stays in place.
  if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) ::unlink(path.c_str());

  FListenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FListenFd < 0) throw OpenError(path, errno);
  // chmod comes after bind, because bind is what creates the socket file.
  if (::bind(FListenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path.c_str(), kControlSocketMode) != 0 || ::listen(FListenFd, 16) != 0) {
    // errno is saved before close can change it.
    const int error = errno;
    ::close(FListenFd);
    FListenFd = -1;
    throw OpenError(path, error);
  }
  FStopFd = ::eventfd(0, EFD_CLOEXEC);
  if (FStopFd < 0) {
    const int error = errno;
    // Close here closes the listening socket and removes the socket file; no thread runs yet.
    Close();
    throw OpenError(path, error);
  }
  // Started last, once both descriptors exist, because the loop polls them.
  FAcceptThread = std::thread([this] { AcceptLoop(); });
}

void TControlChannel::Close() {
  if (FStopFd >= 0) {
    const std::uint64_t one = 1;
    // The eventfd counter is never read back, so it stays readable: the accept loop and every
    // ReadRequest poll see the stop, however many of them there are.
    [[maybe_unused]] const ssize_t written = ::write(FStopFd, &one, sizeof one);
  }
  // The accept thread is joined before Reap(true), so no connection is added while the list is
  // being emptied.
  if (FAcceptThread.joinable()) FAcceptThread.join();
  Reap(true);
  // The socket file is removed only when this channel had the socket open.
  if (FListenFd >= 0) {
    ::close(FListenFd);
    FListenFd = -1;
    ::unlink(FSettings.SocketPath.c_str());
  }
  if (FStopFd >= 0) {
    ::close(FStopFd);
    FStopFd = -1;
  }
}

void TControlChannel::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{FListenFd, POLLIN, 0}, {FStopFd, POLLIN, 0}};
    // No time-out: only a connection, the stop eventfd or an error wakes the loop.
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // The stop wins even when a connection is waiting at the same time.
    if (ready < 0 || (fds[1].revents & POLLIN) != 0) return;
    // Joins the finished connection threads on each wake, so FConnections does not grow with every
    // connection served.
    Reap(false);
    const int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;  // the peer gave up, or no descriptor now: the next one may do
    Admit(fd);
  }
}

void TControlChannel::Admit(int fd) {
  // Taken before the peer checks, so the request deadline counts from the accept.
  const auto connected = TClock::now();
  TPeer peer;
  try {
    peer = PeerOf(fd);
  } catch (const std::exception& error) {
    FRefusals.Failed(std::string("control channel: a connection was refused: ") + error.what());
    ::close(fd);
    return;
  }
  // SendDeadline is split for SO_SNDTIMEO: 1500 ms gives 1 s and 500000 µs.
  const timeval sendLimit{static_cast<time_t>(FSettings.SendDeadline.count() / 1000),
                          static_cast<suseconds_t>(FSettings.SendDeadline.count() % 1000 * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
  // The refusal and the denied line come before the lock, so a refused peer never counts against
  // MaxConnections.
  if (!PeerAllowed(peer, ::geteuid(), ::getegid())) {
    FRefusals.Failed("control channel: refused user " + std::to_string(peer.Uid) + " (process " +
                     std::to_string(peer.Pid) +
                     "): only root, the server's account and members of its group may use it");
    SendLine(fd, ErrorLine("access denied: only root, the server's account and members of its group may control "
                           "the server",
                           kCtlDenied));
    ::close(fd);
    return;
  }
  // Held through the thread's start, so the new thread's final lock waits until its node and
  // Thread are set.
  const std::lock_guard<std::mutex> lock(FLock);
  if (FActive >= FSettings.MaxConnections) {
    SendLine(fd, ErrorLine("the server is busy with " + std::to_string(FActive) +
                           " other control connections; try again"));
    ::close(fd);
    return;
  }
  ++FActive;
  // A std::list node does not move, on insertion or when Reap splices it, so the thread's
  // reference to it stays valid until the thread is joined.
  TConnection& connection = FConnections.emplace_back();
  connection.Thread = std::thread([this, fd, peer, connected, &connection] {
    Serve(fd, peer, connected);
    ::close(fd);
    // The last step, taken under the lock and after close, so Reap only joins threads that are
    // about to return.
    const std::lock_guard<std::mutex> ended(FLock);
    --FActive;
    connection.Ended = true;
  });
}

std::string TControlChannel::ReadRequest(int fd, TClock::time_point deadline, std::string& error) {
  std::string line;
  char buffer[512];
  for (;;) {
    const std::size_t end = line.find('\n');
    // Bytes after the first newline are dropped; only one request is read per connection.
    if (end != std::string::npos) return line.substr(0, end);
    // The room computed below keeps line at most kMaxRequestBytes long, so reaching that size with
    // no newline means the line is too long.
    if (line.size() >= kMaxRequestBytes) {
      error = "the request is longer than " + std::to_string(kMaxRequestBytes) + " bytes";
      return {};
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {FStopFd, POLLIN, 0}};
    // One deadline for the whole read, measured from the connect, not one per recv.
    const int ready = ::poll(fds, 2, MillisecondsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    // Checked before the time-out, so a stop during Close ends the read at once.
    if ((fds[1].revents & POLLIN) != 0) {
      error = "the server is shutting down";
      return {};
    }
    if (ready == 0) {
      error = "no request within " + std::to_string(FSettings.RequestDeadline.count()) + " ms";
      return {};
    }
    const std::size_t room = std::min(sizeof buffer, kMaxRequestBytes - line.size());
    const ssize_t count = ::recv(fd, buffer, room, 0);
    if (count < 0 && errno == EINTR) continue;
    // 0 means the peer closed: a partial line with no newline is an error.
    if (count <= 0) {
      error = "the connection ended before the request did";
      return {};
    }
    line.append(buffer, static_cast<std::size_t>(count));
  }
}

void TControlChannel::Serve(int fd, TPeer peer, TClock::time_point connected) {
  std::string error;
  const std::string line = ReadRequest(fd, connected + FSettings.RequestDeadline, error);
  if (!error.empty()) {
    // A failed read still gets an error line before the connection is closed.
    SendLine(fd, ErrorLine(error));
    return;
  }
  std::string answer;
  try {
    const TControlRequest request = ParseRequest(line);
    // Lives only as long as Handle, so progress lines go out before the final line on the same
    // socket.
    TSocketReply reply(fd);
    answer = FHandler.Handle(request, peer, reply);
  } catch (const std::exception& failure) {
    // Parse errors and handler exceptions both become the final error line.
    answer = ErrorLine(failure.what());
  }
  SendLine(fd, answer);
}

void TControlChannel::Reap(bool all) {
  std::list<TConnection> ended;
  {
    const std::lock_guard<std::mutex> lock(FLock);
    for (auto it = FConnections.begin(); it != FConnections.end();) {
      auto next = std::next(it);
      // splice moves the node without copying it, so the thread object and the connection's
      // reference stay intact.
      if (all || it->Ended) ended.splice(ended.end(), FConnections, it);
      it = next;
    }
  }
  // Joined without the lock: an ending thread takes it last.
  for (TConnection& connection : ended) connection.Thread.join();
}

}  // namespace ss::control
