#include "dispatch/ServerSocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <exception>

#include "platform/base/Errors.h"
#include "platform/base/Fd.h"
#include "platform/comrt/Synchronize.h"
#include "platform/text/Text.h"

namespace ss::dispatch {

TServerSocket::~TServerSocket() { Close(); }

void TServerSocket::SetPort(int port) {
  if (port == FPort) return;
  if (Active()) throw EError("Can't change value while socket is active");
  FPort = port;
}

int TServerSocket::ThreadCacheSize() const {
  std::lock_guard lock(FListLock);
  return FThreadCacheSize;
}

void TServerSocket::SetThreadCacheSize(int size) {
  std::lock_guard lock(FListLock);
  if (size == FThreadCacheSize) return;
  const std::size_t marked = static_cast<std::size_t>(std::max(0, std::min(FThreadCacheSize, size)));
  for (std::size_t i = 0; i < FThreads.size(); ++i) FThreads[i]->FKeepInCache = i < marked;
  FThreadCacheSize = size;
}

int TServerSocket::ActiveConnections() const {
  std::lock_guard lock(FListLock);
  return static_cast<int>(FConnections.size());
}

int TServerSocket::ThreadCount() const {
  std::lock_guard lock(FListLock);
  return static_cast<int>(FThreads.size());
}

int TServerSocket::IdleThreadCount() const {
  std::lock_guard lock(FListLock);
  return static_cast<int>(
      std::count_if(FThreads.begin(), FThreads.end(), [](const auto& thread) { return !thread->FClientSocket; }));
}

// ---- Open and Close (main thread) -------------------------------------------

void TServerSocket::Open() {
  if (Active()) return;
  FListener.Open(static_cast<std::uint16_t>(FPort & 0xFFFF));
  {
    std::lock_guard lock(FAcceptLock);
    FAcceptStop = false;
    FLeaderActive = false;
  }
  FAcceptEnded.store(false);
  try {
    FAcceptThread = std::thread([this] { AcceptLoop(); });
  } catch (const std::exception& e) {
    FListener.Close();
    FListener.Release();
    throw EError(e.what());
  }
  FLocalPort.store(FListener.LocalPort(), std::memory_order_release);
  FActive.store(true, std::memory_order_release);
}

void TServerSocket::Close() {
  std::lock_guard socketLock(FSocketLock);
  const int remembered = ThreadCacheSize();
  SetThreadCacheSize(0);
  // Accepting stops first, so that a stream of new clients cannot keep the
  // close from ending.
  StopAccepting();
  EndThreads();
  int freed = 0;
  {
    std::lock_guard lock(FListLock);
    freed = static_cast<int>(FConnections.size());
    FConnections.clear();
  }
  GivePlaces(freed);
  SetThreadCacheSize(remembered);
}

void TServerSocket::StopAccepting() {
  if (!FAcceptThread.joinable()) return;
  {
    std::lock_guard lock(FAcceptLock);
    FAcceptStop = true;
  }
  FAcceptWake.notify_all();
  FListener.Close();
  // A connection thread accepting for the port gives the role back once the
  // closed listener fails its accept.
  WaitServing([this] { return FAcceptEnded.load(std::memory_order_acquire) && !LeaderActive(); });
  FAcceptThread.join();
  // No accept can be running now: the address goes back to the system, so
  // another program may bind the port while this one stays closed.
  FListener.Release();
  FActive.store(false, std::memory_order_release);
  FLocalPort.store(0, std::memory_order_release);
}

void TServerSocket::EndThreads() {
  for (;;) {
    TServerClientThread* last = nullptr;
    {
      std::lock_guard lock(FListLock);
      if (FThreads.empty()) break;
      last = FThreads.back().get();
      last->Terminate();
      last->Wake();
      if (last->FClientSocket) last->FClientSocket->Close();
    }
    WaitServing([last] { return last->Ended(); });
    ReapEndedThreads();
  }
  ReapEndedThreads();
}

void TServerSocket::WaitServing(const std::function<bool()>& done) {
  for (;;) {
    FChanged.Reset();
    if (done()) return;
    com::WaitForEventServing(FChanged, com::INFINITE);
  }
}

void TServerSocket::ReapEndedThreads() {
  std::vector<std::unique_ptr<TServerClientThread>> ended;
  {
    std::lock_guard lock(FListLock);
    ended.swap(FEndedThreads);
  }
  // Each has finished its last round; joining waits only for it to return,
  // and comes before any part of the object goes.
  for (auto& thread : ended) thread->Join();
  ended.clear();
}

// ---- The accept thread --------------------------------------------------------

bool TServerSocket::LeaderActive() const {
  std::lock_guard lock(FAcceptLock);
  return FLeaderActive;
}

void TServerSocket::AcceptLoop() noexcept {
  for (;;) {
    {
      // While an idle connection thread accepts for the port, this one waits.
      std::unique_lock lock(FAcceptLock);
      FAcceptWake.wait(lock, [this] { return FAcceptStop || !FLeaderActive; });
      if (FAcceptStop) break;
    }
    const int fd = FListener.Accept();
    if (fd < 0) {
      // A failed accept is ignored; pause briefly unless the port is closing.
      std::unique_lock lock(FAcceptLock);
      FAcceptWake.wait_for(lock, kAcceptRetryPause, [this] { return FAcceptStop; });
      continue;
    }
    ReapEndedThreads();
    const std::string refusal = TakePlace();
    if (!refusal.empty()) {
      RefuseOverCap(fd, refusal);
      continue;
    }
    AssignThread(std::make_unique<net::TWinSocket>(fd));
  }
  FAcceptEnded.store(true, std::memory_order_release);
  FChanged.Set();
}

void TServerSocket::SetConnectionCaps(int portCap, std::shared_ptr<TConnectionQuota> shared) {
  FPortPlaces.SetCap(portCap);
  std::lock_guard lock(FCapLock);
  FSharedPlaces = std::move(shared);
}

std::string TServerSocket::TakePlace() {
  if (!FPortPlaces.TryTake()) {
    return text::Format("The server serves as many connections on this port as it may (%d); try again later",
                        FPortPlaces.Cap());
  }
  std::shared_ptr<TConnectionQuota> shared;
  {
    std::lock_guard lock(FCapLock);
    shared = FSharedPlaces;
  }
  if (shared && !shared->TryTake()) {
    FPortPlaces.Give();
    return text::Format("The server serves as many connections as it may (%d); try again later", shared->Cap());
  }
  return {};
}

void TServerSocket::GivePlaces(int count) noexcept {
  if (count <= 0) return;
  FPortPlaces.Give(count);
  std::lock_guard lock(FCapLock);
  if (FSharedPlaces) FSharedPlaces->Give(count);
}

void TServerSocket::RefuseOverCap(int fd, const std::string& reason) noexcept {
  FRefused.fetch_add(1, std::memory_order_acq_rel);
  net::TWinSocket socket(fd);
  ConnectionRefused(socket, reason);
  // Whatever the client sent already is read and dropped, so closing sends
  // an orderly end, not a reset that could overtake the refusal. Bounded:
  // only what is there now, at most kRefusalDrain bytes.
  ::shutdown(fd, SHUT_WR);
  std::uint8_t drain[4096];
  for (std::size_t drained = 0; drained < kRefusalDrain;) {
    const ssize_t got = ::recv(fd, drain, sizeof drain, MSG_DONTWAIT);
    if (got <= 0) break;
    drained += static_cast<std::size_t>(got);
  }
}

void TServerSocket::AssignThread(std::unique_ptr<net::TWinSocket> owned) {
  net::TWinSocket* socket = owned.get();
  {
    std::lock_guard lock(FListLock);
    FConnections.push_back(std::move(owned));
    for (auto& thread : FThreads) {
      if (!thread->FClientSocket && !thread->FLeading) {
        // An idle cached thread; it keeps its settings and its mark.
        thread->FClientSocket = socket;
        thread->Wake();
        // Another idle thread, if there is one, accepts the next connection
        // itself, without this thread's hand-over.
        if (TServerClientThread* next = NextLeader(nullptr)) Appoint(*next);
        return;
      }
    }
  }

  std::unique_ptr<TServerClientThread> made;
  try {
    made = GetThread(*socket);
    if (!made) throw EError("No thread was made for the connection");
  } catch (const std::exception& e) {
    RefuseConnection(socket, e.what());
    return;
  }
  TServerClientThread* thread = made.get();
  {
    std::lock_guard lock(FListLock);
    thread->FSerialNumber = FThreadsMade.fetch_add(1, std::memory_order_acq_rel) + 1;
    FThreads.push_back(std::move(made));
    thread->FKeepInCache = static_cast<int>(FThreads.size()) <= FThreadCacheSize;
  }
  try {
    thread->Start();
  } catch (const std::exception& e) {
    {
      std::lock_guard lock(FListLock);
      auto it = std::find_if(FThreads.begin(), FThreads.end(), [thread](const auto& t) { return t.get() == thread; });
      if (it != FThreads.end()) {
        made = std::move(*it);
        FThreads.erase(it);
      }
    }
    made.reset();
    RefuseConnection(socket, e.what());
  }
}

void TServerSocket::RefuseConnection(net::TWinSocket* socket, const std::string& message) noexcept {
  std::unique_ptr<net::TWinSocket> refused;
  {
    std::lock_guard lock(FListLock);
    auto it = std::find_if(FConnections.begin(), FConnections.end(),
                           [socket](const auto& s) { return s.get() == socket; });
    if (it != FConnections.end()) {
      refused = std::move(*it);
      FConnections.erase(it);
    }
  }
  if (refused) GivePlaces(1);
  refused.reset();  // closes the connection
  ThreadCreationFailed(message);
}

void TServerSocket::ThreadCreationFailed(const std::string&) noexcept {}

void TServerSocket::ConnectionRefused(net::TWinSocket&, const std::string&) noexcept {}

// ---- The accept role of idle connection threads ---------------------------------

TServerClientThread* TServerSocket::NextLeader(const TServerClientThread* except) const {
  for (const auto& thread : FThreads) {
    if (thread.get() != except && !thread->FClientSocket && !thread->FLeading && !thread->Terminated())
      return thread.get();
  }
  return nullptr;
}

void TServerSocket::Appoint(TServerClientThread& thread) {
  {
    std::lock_guard lock(FAcceptLock);
    if (FAcceptStop) return;
    FLeaderActive = true;
  }
  thread.FLeading = true;
  thread.Wake();
}

void TServerSocket::GiveRoleBack(TServerClientThread& thread) {
  thread.FLeading = false;
  {
    std::lock_guard lock(FAcceptLock);
    FLeaderActive = false;
  }
  FAcceptWake.notify_all();
  FChanged.Set();  // Close may be waiting for the role to come back
}

void TServerSocket::PassRole(TServerClientThread& thread) {
  thread.FLeading = false;
  if (TServerClientThread* next = NextLeader(&thread)) {
    {
      std::lock_guard lock(FAcceptLock);
      if (FAcceptStop) {
        FLeaderActive = false;
        FChanged.Set();
        return;
      }
    }
    next->FLeading = true;
    next->Wake();
    return;
  }
  GiveRoleBack(thread);
}

bool TServerSocket::ConnectionReady(TServerClientThread& thread) noexcept {
  {
    std::lock_guard lock(FListLock);
    if (thread.FClientSocket) return true;
    if (!thread.FLeading) return false;
  }
  try {
    for (;;) {
      base::TFd accepted(FListener.Accept());
      if (!accepted) break;  // the port closes, or accepting fails
      ReapEndedThreads();
      const std::string refusal = TakePlace();
      if (!refusal.empty()) {
        RefuseOverCap(accepted.Release(), refusal);
        continue;
      }
      std::unique_ptr<net::TWinSocket> owned;
      try {
        owned = std::make_unique<net::TWinSocket>(accepted.Get());
        accepted.Release();
      } catch (const std::exception&) {
        GivePlaces(1);  // the connection closes with accepted
        continue;
      }
      FTakenByThreads.fetch_add(1, std::memory_order_acq_rel);
      std::lock_guard lock(FListLock);
      thread.FClientSocket = owned.get();
      FConnections.push_back(std::move(owned));
      PassRole(thread);
      return true;
    }
  } catch (...) {
    // Out of memory while taking a connection: it is closed, and the accept
    // thread takes over as after a failed accept.
  }
  // The accept thread takes over: it pauses between failures, or ends.
  std::lock_guard lock(FListLock);
  GiveRoleBack(thread);
  return false;
}

// ---- Called by the connection threads ----------------------------------------

bool TServerSocket::ConnectionDone(TServerClientThread& thread, bool mayStay) {
  // The socket is freed (its descriptor closed) after the lock is released.
  std::unique_ptr<net::TWinSocket> freed;
  std::lock_guard lock(FListLock);
  if (net::TWinSocket* socket = thread.FClientSocket) {
    thread.FClientSocket = nullptr;
    auto it = std::find_if(FConnections.begin(), FConnections.end(),
                           [socket](const auto& s) { return s.get() == socket; });
    if (it != FConnections.end()) {
      freed = std::move(*it);
      FConnections.erase(it);
    }
  }
  if (freed) GivePlaces(1);
  // A thread told to end as it was made the acceptor hands the role back.
  if (thread.FLeading) GiveRoleBack(thread);
  if (mayStay && thread.FKeepInCache && !thread.Terminated()) return true;
  thread.FKeepInCache = false;
  auto it = std::find_if(FThreads.begin(), FThreads.end(), [&thread](const auto& t) { return t.get() == &thread; });
  if (it != FThreads.end()) {
    FEndedThreads.push_back(std::move(*it));
    FThreads.erase(it);
  }
  return false;
}

}  // namespace ss::dispatch
