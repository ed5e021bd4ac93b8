// Test verb shared by the client suites that play the server on a raw
// socket: read one whole frame, with bounded waits.
#pragma once

#include <cstddef>

#include "platform/net/WinSocket.h"
#include "protocol/Bytes.h"
#include "protocol/WireFormat.h"

namespace ss::client::test {

// One whole frame from a raw socket; fewer bytes when the peer stops early.
inline protocol::test::TBytes ReadFrame(net::TWinSocket& socket) {
  auto exact = [&](std::size_t count) {
    protocol::test::TBytes bytes(count);
    std::size_t got = 0;
    while (got < count && socket.WaitForData(10'000'000)) {
      const int n = socket.ReceiveBuf(bytes.data() + got, static_cast<int>(count - got));
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
  };
  protocol::test::TBytes frame = exact(8);
  if (frame.size() < 8) return frame;
  return protocol::test::operator+(frame, exact(static_cast<std::size_t>(protocol::ReadLong(frame.data() + 4))));
}

}  // namespace ss::client::test
