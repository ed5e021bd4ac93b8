// The plain servers the load tool compares the serving core with, measured in
// the same run on the same machine. Both listen on 127.0.0.1 (a port the
// system chooses) and answer fixed-size requests with a canned reply of the
// same size as the real one, so a client cannot tell them apart by bytes.
//
//   TPingPongServer   a thread per connection: read a request, write the
//                     reply, until the client leaves.
//   TPoolServer       a fixed pool of threads, each accepting a connection,
//                     answering one request and waiting for the client to
//                     leave before it accepts the next.
//
// Start on construction, stop (and join every thread) in Stop or the
// destructor. Every thread is woken by shutting its socket down.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "LoadConnection.h"

namespace ss::dispatch::load {

class TPlainListener {
 public:
  TPlainListener();
  ~TPlainListener();
  std::uint16_t Port() const noexcept { return FPort; }
  int Accept();  // -1 once shut down
  void Shutdown();

 private:
  int FFd = -1;
  std::uint16_t FPort = 0;
};

class TPingPongServer {
 public:
  TPingPongServer(std::size_t requestSize, TBytes reply);
  ~TPingPongServer() { Stop(); }
  std::uint16_t Port() const noexcept { return FListener.Port(); }
  void Stop();

 private:
  void AcceptLoop();
  void Serve(int fd);

  const std::size_t FRequestSize;
  const TBytes FReply;
  TPlainListener FListener;
  std::mutex FLock;
  std::vector<int> FConnections;         // guarded by FLock
  std::vector<std::thread> FThreads;     // guarded by FLock
  std::thread FAcceptThread;
};

class TPoolServer {
 public:
  TPoolServer(int workers, std::size_t requestSize, TBytes reply);
  ~TPoolServer() { Stop(); }
  std::uint16_t Port() const noexcept { return FListener.Port(); }
  void Stop();

 private:
  void Work();

  const std::size_t FRequestSize;
  const TBytes FReply;
  TPlainListener FListener;
  std::vector<std::thread> FWorkers;
};

// Reads exactly size bytes from a blocking descriptor; false at the end.
bool ReadExact(int fd, std::uint8_t* data, std::size_t size);
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size);

}  // namespace ss::dispatch::load
