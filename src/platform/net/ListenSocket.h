// TListenSocket: one listening IPv4 TCP socket on all local addresses.
//
// The owner (a port's dispatcher) opens it on the main thread; the port's
// accept thread blocks in Accept; the main thread ends the accept by calling
// Close, which shuts the socket down so the pending Accept returns at once.
// The descriptor itself is released by the destructor or the next Open, after
// the owner has joined the accept thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace ss::net {

class TListenSocket {
 public:
  // Connections the system holds for the accept thread: the system's maximum
  // (net.core.somaxconn, SOMAXCONN when it cannot be read), so that clients
  // arriving faster than they are accepted wait in the queue instead of
  // having their connection requests dropped and retried a second later.
  static int SystemBacklog() noexcept;

  TListenSocket() = default;
  ~TListenSocket();
  TListenSocket(const TListenSocket&) = delete;
  TListenSocket& operator=(const TListenSocket&) = delete;

  // Creates, binds (INADDR_ANY, SO_REUSEADDR so a port closed by the operator
  // binds again while old connections linger in TIME_WAIT) and listens with
  // SystemBacklog().
  // Failures: ESocketError "Can't create new socket"; "Windows socket error:
  // %s (%d), on API 'bind'" or 'listen' (the socket is closed again).
  void Open(std::uint16_t port);
  // Blocks until a connection arrives; returns its descriptor (blocking mode),
  // or -1 when the accept failed (for example because Close was called).
  int Accept();
  // Shuts the listening socket down; a pending Accept fails. Any thread.
  void Close() noexcept;
  // Closes the descriptor, freeing the address. Only once no thread can be
  // inside Accept any more (the owner has joined the accept thread).
  void Release() noexcept;

  bool Listening() const noexcept { return FHandle >= 0 && !FClosed.load(); }
  // The listening descriptor (-1 when none), for the system's figures on it.
  int Handle() const noexcept { return FHandle; }
  // The port actually bound (useful when 0 let the system choose).
  std::uint16_t LocalPort() const;

 private:
  int FHandle = -1;
  std::atomic<bool> FClosed{true};
};

}  // namespace ss::net
