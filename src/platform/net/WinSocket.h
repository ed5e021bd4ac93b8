// TWinSocket: one connected TCP stream socket, either accepted by a listening
// port or opened by a client.
//
// Ownership: the object owns its descriptor and closes it when destroyed.
// Threads: the owning connection thread receives, sends and waits; any other
// thread (the console disconnecting a client, a port closing) may call Close
// at any time. Close only shuts the connection down and marks it closed, so
// the descriptor stays valid until the owner destroys the object, and an owner
// blocked in a receive or a wait wakes at once with end-of-file.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace ss::net {

class TWinSocket {
 public:
  // Result of ReceiveBuf/SendBuf when the socket cannot go on without blocking.
  static constexpr int kWouldBlock = -1;

  TWinSocket() = default;
  explicit TWinSocket(int fd);  // adopts a connected descriptor
  ~TWinSocket();
  TWinSocket(const TWinSocket&) = delete;
  TWinSocket& operator=(const TWinSocket&) = delete;

  // Client mode: connects to host (a dotted address or a host name) and port,
  // as a blocking socket. Raises ESocketError ("connect", "getaddrinfo").
  void Connect(const std::string& host, std::uint16_t port);

  bool Connected() const noexcept;
  int Handle() const noexcept { return FHandle; }

  // Puts the socket into non-blocking mode (what binding the ready event does).
  void SetNonBlocking(bool nonBlocking);
  // Whether SetNonBlocking(true) is in force: a receive then never blocks, so
  // a caller may try it without asking poll() first.
  bool NonBlocking() const noexcept { return FNonBlocking; }

  // Receives up to count bytes. Returns the count received, 0 when the peer
  // closed or the socket is no longer connected, kWouldBlock on a
  // non-blocking socket with nothing to read. Any other failure closes the
  // socket and raises "Windows socket error: %s (%d), on API 'recv'".
  int ReceiveBuf(void* buffer, int count);
  // Sends up to count bytes. Returns the count taken, 0 when the socket is no
  // longer connected, kWouldBlock when it cannot take bytes now. Other
  // failures close the socket and raise "... on API 'send'".
  int SendBuf(const void* buffer, int count);

  // Waits until input (or a close) is waiting, at most timeoutMicros
  // (negative: no limit). Returns whether it is. Raises ESocketConnectionError
  // with the system's text when the test itself fails.
  bool WaitForData(std::int64_t timeoutMicros);
  // Waits until the socket can take bytes, at most timeoutMicros.
  bool WaitForWrite(std::int64_t timeoutMicros);

  // Shuts the connection down and marks it closed. Safe from any thread; a
  // second call does nothing.
  void Close() noexcept;

  // Peer and local end, for the console's connection list.
  std::uint16_t LocalPort() const;
  std::string RemoteAddress() const;
  std::uint16_t RemotePort() const;
  // Reverse lookup of the peer's address; the address itself when it has no name.
  std::string RemoteHost() const;

 private:
  bool WaitFor(short events, std::int64_t timeoutMicros);

  int FHandle = -1;                 // written by the owner only
  bool FNonBlocking = false;        // owner only
  std::atomic<bool> FClosed{true};  // set by Close from any thread
};

}  // namespace ss::net
