#include "dispatch/ServerClientThread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "dispatch/ServerSocket.h"

namespace ss::dispatch {

TServerClientThread::TServerClientThread(TServerSocket& server, net::TWinSocket* socket)
    : FServer(server), FClientSocket(socket), FWakeSignalled(socket != nullptr) {}

TServerClientThread::~TServerClientThread() { Join(); }

void TServerClientThread::Start() { FThread = std::thread([this] { Execute(); }); }

void TServerClientThread::Join() {
  if (FThread.joinable()) FThread.join();
}

void TServerClientThread::Wake() {
  {
    std::lock_guard lock(FWakeLock);
    FWakeSignalled = true;
  }
  FWakeChanged.notify_one();
}

void TServerClientThread::WaitForWakeUp() {
  std::unique_lock lock(FWakeLock);
  FWakeChanged.wait(lock, [this] { return FWakeSignalled; });
  FWakeSignalled = false;
}

void TServerClientThread::RaisePriority() noexcept {
  // One step above the thread that made it. Only a privileged process may
  // raise a thread's priority; elsewhere the thread keeps the normal one.
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, 0);
  if (errno == 0) ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), current - 1);
}

void TServerClientThread::Execute() noexcept {
  RaisePriority();
  for (;;) {
    WaitForWakeUp();
    if (!Terminated() && !FServer.ConnectionReady(*this)) continue;  // no connection after all
    bool escaped = false;
    if (!Terminated()) {
      try {
        ClientExecute();
      } catch (const std::exception& e) {
        escaped = true;
        ShowEscapedError(e.what());
      } catch (...) {
        escaped = true;
        ShowEscapedError("Unknown error in a connection thread");
      }
    }
    if (!FServer.ConnectionDone(*this, !escaped)) break;
  }
  // The port may join and free this object from now on.
  FEnded.store(true, std::memory_order_release);
  FServer.ThreadFinished();
}

}  // namespace ss::dispatch
