// TLoopbackServer: a listening socket on 127.0.0.1 (a port the system picks)
// whose thread accepts one connection and serves it with a TServingLoop.
// The destructor stops the loop (closing the socket wakes it) and joins the
// thread, so a test never leaves a thread behind.
//
// Constructed and destroyed on the test's thread; the read-outs may be called
// from there while the server thread runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/net/ListenSocket.h"
#include "platform/net/WinSocket.h"
#include "support/ServingLoop.h"

namespace ss::protocol::test {

class TLoopbackServer {
 public:
  explicit TLoopbackServer(TServeOptions options = {});
  ~TLoopbackServer();
  TLoopbackServer(const TLoopbackServer&) = delete;
  TLoopbackServer& operator=(const TLoopbackServer&) = delete;

  std::uint16_t Port() const { return FPort; }
  // Waits until the served connection has ended (or the limit passed);
  // true when it ended.
  bool WaitEnded(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The loop's read-outs (see TServingLoop); valid once connected.
  TServingLoop& Loop();

 private:
  void Accept();

  TServeOptions FOptions;
  net::TListenSocket FListener;
  std::uint16_t FPort = 0;
  std::unique_ptr<net::TWinSocket> FSocket;
  std::unique_ptr<TServingLoop> FLoop;
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FConnected = false;  // guarded by FLock
  bool FEnded = false;      // guarded by FLock
  bool FStopping = false;   // guarded by FLock
  std::thread FThread;
};

}  // namespace ss::protocol::test
