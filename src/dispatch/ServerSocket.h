// TServerSocket: the listening side of one TCP port served by one thread per
// connection: the listening socket and its accept thread, the connection list
// (a client socket per accepted connection whose serving has not ended), the
// active-thread list (every connection thread of the port, busy or idle in the
// cache), the thread cache rule, and Open and Close.
//
// A connection is first given a place under the port's cap and the process's
// (ConnectionQuota.h); one that finds none is refused at once: the derived
// port may tell the client why (ConnectionRefused), and the socket is closed
// without a reset, so the client reads that before the end. The port goes on
// accepting.
//
// A new connection is given to the first idle thread of the active-thread
// list, or else to a new thread from GetThread. A thread that joins the list
// is marked keep-in-cache when the list, itself included, then holds no more
// threads than ThreadCacheSize; at the end of a connection a marked thread
// stays idle in the list, any other ends.
//
// Accepting: the accept thread accepts while no connection thread does. When
// it hands a connection to an idle thread and another thread is idle too, it
// makes that one the port's acceptor and waits: the acceptor takes the next
// connection itself (no hand-over to another thread on the way), passes the
// role to the next idle thread, or back to the accept thread when none is
// idle, and serves it. Exactly one of them accepts at any time; a failed
// accept (the port closing, no descriptor left) gives the role back.
//
// Ownership: the port owns its listening socket, the client sockets of the
// connection list and every thread object; threads hand themselves back to
// the port when they end and the port joins and frees them.
//
// Threads and locks:
//   - Open, Close, the setters and the destructor run on the main thread.
//     Close keeps serving the main thread's task messages while it waits for
//     the threads, because ending connection threads make synchronised calls
//     to it.
//   - The accept thread accepts and assigns threads (GetThread runs there);
//     an acceptor connection thread accepts, takes places and refuses over
//     the caps (ConnectionRefused then runs there).
//   - The list lock guards both lists and every thread's socket and mark; it
//     is never held while waiting for another thread.
//   - The cap lock guards the shared quota's pointer; it may be taken under
//     the list lock (a place given back as a connection ends), never the
//     other way round. Each quota locks its own count.
//   - The socket lock is held by Close for its whole run and by the console
//     while it disconnects clients; both on the main thread (it is recursive,
//     like the critical section it stands for).
// A derived class must call Close in its own destructor: its threads may use
// it until they have ended.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/ConnectionQuota.h"
#include "dispatch/ServerClientThread.h"
#include "platform/comrt/Event.h"
#include "platform/net/ListenSocket.h"
#include "platform/net/WinSocket.h"

namespace ss::dispatch {

class TServerSocket {
 public:
  static constexpr int kDefaultThreadCacheSize = 10;
  // Pause of the accept thread after a failed accept while the port still
  // listens (for example with every descriptor in use), so it does not spin.
  static constexpr std::chrono::milliseconds kAcceptRetryPause{50};
  // Bytes of a refused client's first request read and dropped before its
  // socket is closed (so the close is no reset).
  static constexpr std::size_t kRefusalDrain = 64 * 1024;

  TServerSocket() = default;
  virtual ~TServerSocket();
  TServerSocket(const TServerSocket&) = delete;
  TServerSocket& operator=(const TServerSocket&) = delete;

  // The TCP port; the low 16 bits are used when listening, 0 lets the system
  // choose. Changing it while listening raises "Can't change value while
  // socket is active".
  int Port() const noexcept { return FPort; }
  void SetPort(int port);
  // How many connection threads may be kept for reuse. A new value re-marks
  // the threads in the list: in list order the first min(old, new) are
  // marked keep-in-cache and the rest are not.
  int ThreadCacheSize() const;
  void SetThreadCacheSize(int size);

  // Starts listening (nothing when listening already). Raises "Can't create
  // new socket" or "Windows socket error: %s (%d), on API 'bind'" (or
  // 'listen'); the port then stays inactive and may be opened again.
  virtual void Open();
  // Stops listening and ends every connection thread, busy or cached: a busy
  // thread's client socket is closed. Accepting stops first, so a stream of
  // new clients cannot keep the close from ending, and the listening
  // descriptor is closed, so another program may bind the port at once.
  // Returns once all have ended and every client socket of the port is freed.
  void Close();
  bool Active() const noexcept { return FActive.load(std::memory_order_acquire); }
  // The port actually listened on (0 while inactive).
  std::uint16_t LocalPort() const noexcept { return FLocalPort.load(std::memory_order_acquire); }

  // ---- read-outs, any thread ----
  // Connections accepted whose serving has not ended.
  int ActiveConnections() const;
  // Threads in the active-thread list, and how many of them are idle.
  int ThreadCount() const;
  int IdleThreadCount() const;
  // Connections refused for the caps since the port was created.
  std::uint64_t ConnectionsRefused() const noexcept { return FRefused.load(std::memory_order_acquire); }
  // Threads made since the port was created.
  std::uint64_t ThreadsMade() const noexcept { return FThreadsMade.load(std::memory_order_acquire); }
  // Connections an idle connection thread accepted itself, as the port's
  // acceptor, since the port was created.
  std::uint64_t ConnectionsTakenByThreads() const noexcept {
    return FTakenByThreads.load(std::memory_order_acquire);
  }

  // The caps on connections served at once: this port's own (kUncapped,
  // 0: none) and the quota shared with other ports (null: none). Any thread;
  // a lower cap refuses only connections that arrive after it.
  void SetConnectionCaps(int portCap, std::shared_ptr<TConnectionQuota> shared);

  // Held by the console while it closes clients' sockets.
  std::recursive_mutex& SocketLock() noexcept { return FSocketLock; }

 protected:
  // OnGetThread: a new thread, not yet started, for a connection that found
  // no idle thread. Runs on the accept thread; may raise, and the connection
  // is then refused (see ThreadCreationFailed).
  virtual std::unique_ptr<TServerClientThread> GetThread(net::TWinSocket& socket) = 0;
  // A new connection could not get a thread (message: why); it has been
  // closed and the port goes on accepting. Runs on the accept thread.
  virtual void ThreadCreationFailed(const std::string& message) noexcept;
  // A connection found no place under a cap (reason: which, as the client
  // may read it). The socket is still open, blocking, with nothing read;
  // the port closes it afterwards. Runs on the accept thread; must not wait
  // on the client.
  virtual void ConnectionRefused(net::TWinSocket& socket, const std::string& reason) noexcept;

 private:
  friend class TServerClientThread;

  void AcceptLoop() noexcept;
  void AssignThread(std::unique_ptr<net::TWinSocket> socket);
  void RefuseConnection(net::TWinSocket* socket, const std::string& message) noexcept;
  // Takes a place for a new connection under both caps; the refusal's
  // reason when there is none.
  std::string TakePlace();
  // Gives back the places of count connections whose sockets were freed.
  void GivePlaces(int count) noexcept;
  void RefuseOverCap(int fd, const std::string& reason) noexcept;
  // Called by a woken thread: true when it has a connection to serve, the
  // one assigned to it or, when it was made the acceptor, the one it
  // accepted; false when it should wait again.
  bool ConnectionReady(TServerClientThread& thread) noexcept;
  // The accept role (FListLock held for all three): the first idle thread
  // other than except that is not the acceptor, or null; making it the
  // acceptor; giving the role back to the accept thread; passing it on from
  // thread to the next idle thread, or back.
  TServerClientThread* NextLeader(const TServerClientThread* except) const;
  void Appoint(TServerClientThread& thread);
  void GiveRoleBack(TServerClientThread& thread);
  void PassRole(TServerClientThread& thread);
  bool LeaderActive() const;
  // Called by a thread at the end of each connection: frees its client
  // socket and decides whether it stays (true) or ends (false; it has then
  // moved itself to the ended list).
  bool ConnectionDone(TServerClientThread& thread, bool mayStay);
  // Called by a thread as its last act.
  void ThreadFinished() noexcept { FChanged.Set(); }
  // Joins and frees the threads in the ended list.
  void ReapEndedThreads();
  // Waits until done() holds, serving the calling thread's task messages.
  void WaitServing(const std::function<bool()>& done);
  void StopAccepting();
  void EndThreads();

  int FPort = 0;
  std::atomic<bool> FActive{false};
  std::atomic<std::uint16_t> FLocalPort{0};
  std::atomic<std::uint64_t> FThreadsMade{0};
  std::atomic<std::uint64_t> FRefused{0};
  std::atomic<std::uint64_t> FTakenByThreads{0};
  TConnectionQuota FPortPlaces;
  std::mutex FCapLock;
  std::shared_ptr<TConnectionQuota> FSharedPlaces;  // guarded by FCapLock

  net::TListenSocket FListener;
  std::thread FAcceptThread;
  std::atomic<bool> FAcceptEnded{false};
  // Taken under FListLock when the role changes, never the other way round.
  mutable std::mutex FAcceptLock;
  std::condition_variable FAcceptWake;
  bool FAcceptStop = false;    // guarded by FAcceptLock
  bool FLeaderActive = false;  // a connection thread accepts; guarded by FAcceptLock

  // Set whenever a thread ends; Close waits on it while serving.
  com::TEvent FChanged;

  mutable std::mutex FListLock;
  int FThreadCacheSize = kDefaultThreadCacheSize;                  // guarded by FListLock
  std::vector<std::unique_ptr<net::TWinSocket>> FConnections;      // guarded by FListLock
  std::vector<std::unique_ptr<TServerClientThread>> FThreads;      // guarded by FListLock
  std::vector<std::unique_ptr<TServerClientThread>> FEndedThreads; // guarded by FListLock

  std::recursive_mutex FSocketLock;
};

}  // namespace ss::dispatch
