// TControlChannel: the server's local control socket (ControlPeer.h says
// where it is and who may use it) and the threads that serve it.
//
// An accept thread takes each connection, asks the kernel who the peer is
// and refuses anyone the peer rule does not let in: the peer gets the error
// line "access denied" (status kCtlDenied), the connection is closed, and
// the refusal goes to the report (the event log), once per burst. At most
// MaxConnections requests are served at a time; one more is answered "the
// server is busy" and closed. Each admitted connection gets a thread of its
// own that reads the request line (at most kMaxRequestBytes, within
// RequestDeadline of the connect), hands it to the handler and writes the
// handler's progress lines and final line, each write bounded by
// SendDeadline; then the connection is closed.
//
// Ownership and threads: the owner (the program, on the main thread) opens
// and closes it; the channel owns its socket, its accept thread and the
// connection threads, and Close (or the destructor) wakes and joins every
// one of them. The handler is called on connection threads, several at a
// time, and must return once the owner has told it to stop (see
// MainThreadCalls.h), before Close is called.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "control/ControlPeer.h"
#include "control/ControlProtocol.h"
#include "platform/sys/BurstReport.h"

namespace ss::control {

inline constexpr std::size_t kMaxControlConnections = 4;
inline constexpr std::chrono::milliseconds kRequestDeadline{5000};
inline constexpr std::chrono::milliseconds kSendDeadline{5000};

// Where a request's handler sends progress lines. Connection thread only.
class IControlReply {
 public:
  virtual void Progress(int position) = 0;

 protected:
  ~IControlReply() = default;
};

class IControlHandler {
 public:
  virtual ~IControlHandler() = default;
  // Serves one request on a connection thread; returns the final line
  // (ResultLine or ErrorLine). An exception becomes an error line.
  virtual std::string Handle(const TControlRequest& request, const TPeer& peer, IControlReply& reply) = 0;
};

struct TControlChannelSettings {
  std::string SocketPath = ControlSocketPath();
  std::size_t MaxConnections = kMaxControlConnections;
  std::chrono::milliseconds RequestDeadline = kRequestDeadline;
  std::chrono::milliseconds SendDeadline = kSendDeadline;
  // Where refusals are reported (the event log); empty: nowhere.
  sys::TBurstReport::TSink Report;
  std::chrono::milliseconds ReportInterval = sys::kDefaultBurstInterval;
};

class TControlChannel {
 public:
  TControlChannel(TControlChannelSettings settings, IControlHandler& handler);
  ~TControlChannel();
  TControlChannel(const TControlChannel&) = delete;
  TControlChannel& operator=(const TControlChannel&) = delete;

  // Makes the folder when missing (kControlFolderMode), replaces a socket
  // left by an earlier run, binds, sets kControlSocketMode and starts
  // accepting. Raises EError "Cannot open the control socket %s: %s".
  void Open();
  // Stops accepting, wakes and joins every thread, removes the socket.
  void Close();
  const std::string& Path() const noexcept { return FSettings.SocketPath; }

 private:
  struct TConnection {
    std::thread Thread;
    bool Ended = false;  // guarded by FLock
  };

  void AcceptLoop();
  void Admit(int fd);
  void Serve(int fd, TPeer peer, std::chrono::steady_clock::time_point connected);
  // Reads the request line; "" with error set when there is none.
  std::string ReadRequest(int fd, std::chrono::steady_clock::time_point deadline, std::string& error);
  // Joins the connection threads that have ended (all when all is set).
  void Reap(bool all);

  TControlChannelSettings FSettings;
  IControlHandler& FHandler;
  sys::TBurstReport FRefusals;
  int FListenFd = -1;
  int FStopFd = -1;  // eventfd: readable once Close began
  std::thread FAcceptThread;
  std::mutex FLock;
  std::list<TConnection> FConnections;  // guarded by FLock
  std::size_t FActive = 0;              // guarded by FLock
};

}  // namespace ss::control
