// TServerClientThread: a thread that serves the connections of one listening
// port (TServerSocket), one connection at a time, and may wait in the port's
// cache between them.
//
// Life: made by the port's accept thread already activated with its first
// connection's socket, then started, running one priority step above normal
// where the process may raise priorities. Each round it waits for its wake-up
// event, gets its connection (given by the port, or accepted by itself while
// it is the port's acceptor; see TServerSocket), serves it (ClientExecute), gives the client socket back
// to the port, and then either ends or, when it is marked keep-in-cache and
// not asked to terminate, idles until the port activates it again. An error
// that escapes ClientExecute is shown to the operator (ShowEscapedError) and
// ends the thread. The port owns the object; the thread never frees itself:
// when it ends it hands itself to the port's ended list, and the port joins
// and frees it.
//
// Threads: ClientExecute and everything it calls run on the thread itself.
// Terminate and Wake may be called from any thread. The client socket and the
// keep-in-cache mark are guarded by the port's list lock; the thread reads its
// own socket without it (only the port changes it, before waking the thread).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/net/WinSocket.h"

namespace ss::dispatch {

class TServerSocket;

class TServerClientThread {
 public:
  // Activated with socket (owned by the port's connection list); not running
  // until Start.
  TServerClientThread(TServerSocket& server, net::TWinSocket* socket);
  virtual ~TServerClientThread();
  TServerClientThread(const TServerClientThread&) = delete;
  TServerClientThread& operator=(const TServerClientThread&) = delete;

  // The socket of the connection being served; null while idle in the cache.
  net::TWinSocket* ClientSocket() const noexcept { return FClientSocket; }
  // Numbers the threads of a port from 1 in the order they were made.
  std::uint64_t SerialNumber() const noexcept { return FSerialNumber; }
  TServerSocket& Server() const noexcept { return FServer; }

  // ---- any thread ----
  void Terminate() noexcept { FTerminated.store(true, std::memory_order_release); }
  bool Terminated() const noexcept { return FTerminated.load(std::memory_order_acquire); }
  // Signals the wake-up event (manual reset: it stays set until the thread
  // takes it).
  void Wake();
  // The thread has finished its last round (it may still be returning).
  bool Ended() const noexcept { return FEnded.load(std::memory_order_acquire); }

 protected:
  // Serves the connection on ClientSocket(). Runs on the thread.
  virtual void ClientExecute() = 0;
  // Shows an error that escaped ClientExecute to the operator. Runs on the
  // thread; must not throw.
  virtual void ShowEscapedError(const std::string& message) noexcept = 0;

 private:
  friend class TServerSocket;

  // Starts the thread; raises when the system cannot make one.
  void Start();
  // Joins the thread once it has ended (the port's ended list only).
  void Join();
  void Execute() noexcept;
  void WaitForWakeUp();
  static void RaisePriority() noexcept;

  TServerSocket& FServer;
  std::uint64_t FSerialNumber = 0;             // set by the port before Start
  net::TWinSocket* FClientSocket;              // guarded by the port's list lock
  bool FKeepInCache = false;                   // guarded by the port's list lock
  bool FLeading = false;                       // the port's acceptor; guarded by the port's list lock
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FEnded{false};
  std::mutex FWakeLock;
  std::condition_variable FWakeChanged;
  bool FWakeSignalled = false;                 // guarded by FWakeLock
  std::thread FThread;
};

}  // namespace ss::dispatch
