// TWireClient: a raw client for protocol tests. It connects to a loopback
// port and sends and receives frames as plain bytes, so tests can check the
// wire byte for byte. Every wait is bounded (kWait) so a test fails instead
// of hanging. One test thread uses it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "Bytes.h"
#include "platform/net/WinSocket.h"
#include "protocol/WireFormat.h"

namespace ss::protocol::test {

class TWireClient {
 public:
  static constexpr std::int64_t kWait = 10'000'000;  // microseconds

  explicit TWireClient(std::uint16_t port) { FSocket.Connect("127.0.0.1", port); }

  void Send(const TBytes& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const int n = FSocket.SendBuf(bytes.data() + sent, static_cast<int>(bytes.size() - sent));
      if (n <= 0) throw std::runtime_error("send failed");
      sent += static_cast<std::size_t>(n);
    }
  }

  // One whole frame (header and payload) as it came.
  TBytes ReceiveFrame() {
    TBytes frame = ReceiveExact(8);
    const com::LONG length = ReadLong(frame.data() + 4);
    if (length < 0) throw std::runtime_error("negative payload length");
    return frame + ReceiveExact(static_cast<std::size_t>(length));
  }

  // True when nothing arrives within the limit.
  bool Silent(std::int64_t micros = 200'000) { return !FSocket.WaitForData(micros); }

  // True when the server closed the connection (within kWait).
  bool Closed() {
    if (!FSocket.WaitForData(kWait)) return false;
    std::uint8_t byte;
    return FSocket.ReceiveBuf(&byte, 1) == 0;
  }

  void Close() { FSocket.Close(); }
  net::TWinSocket& Socket() { return FSocket; }

 private:
  TBytes ReceiveExact(std::size_t count) {
    TBytes bytes(count);
    std::size_t got = 0;
    while (got < count) {
      if (!FSocket.WaitForData(kWait)) throw std::runtime_error("timed out waiting for the server");
      const int n = FSocket.ReceiveBuf(bytes.data() + got, static_cast<int>(count - got));
      if (n == 0) throw std::runtime_error("the server closed the connection");
      if (n > 0) got += static_cast<std::size_t>(n);
    }
    return bytes;
  }

  net::TWinSocket FSocket;
};

}  // namespace ss::protocol::test
