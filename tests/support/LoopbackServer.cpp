/*
 * Accepts and serves a single connection on a thread of its own. FLock guards the loop pointer and
 * the three flags, and FChanged wakes any waiting test-thread call whenever Accept sets FConnected
 * or FEnded.
 */
#include "support/LoopbackServer.h"

#include <stdexcept>

namespace ss::protocol::test {

TLoopbackServer::TLoopbackServer(TServeOptions options) : FOptions(std::move(options)) {
  FListener.Open(0);
  FPort = FListener.LocalPort();
  FThread = std::thread([this] { Accept(); });
}

TLoopbackServer::~TLoopbackServer() {
  FListener.Close();
  {
    std::lock_guard lock(FLock);
    FStopping = true;
    if (FLoop) FLoop->Stop();
  }
  FThread.join();
}

void TLoopbackServer::Accept() {
  const int fd = FListener.Accept();
  if (fd >= 0) {
    bool serve = false;
    {
      std::lock_guard lock(FLock);
      FSocket = std::make_unique<net::TWinSocket>(fd);
      // If the destructor already holds FStopping, the socket is kept but no loop is started.
      // Otherwise the destructor takes the same lock afterwards and finds FLoop to stop, so
      // neither order leaves Run going.
      if (!FStopping) {
        FLoop = std::make_unique<TServingLoop>(*FSocket, FOptions);
        FConnected = serve = true;
      }
    }
    FChanged.notify_all();
    if (serve) FLoop->Run();
  }
  {
    std::lock_guard lock(FLock);
    FEnded = true;
  }
  FChanged.notify_all();
}

bool TLoopbackServer::WaitEnded(std::chrono::milliseconds limit) {
  std::unique_lock lock(FLock);
  return FChanged.wait_for(lock, limit, [this] { return FEnded; });
}

TServingLoop& TLoopbackServer::Loop() {
  std::unique_lock lock(FLock);
  // Waits at most ten seconds. A thread that ended without serving leaves FLoop null, so that case
  // throws as well.
  if (!FChanged.wait_for(lock, std::chrono::seconds(10), [this] { return FConnected || FEnded; }) || !FLoop) {
    throw std::runtime_error("no connection was served");
  }
  return *FLoop;
}

}  // namespace ss::protocol::test
