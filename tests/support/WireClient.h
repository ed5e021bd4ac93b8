// TWireClient: the tests' raw client. It connects to a loopback port and
// sends and receives frames as plain bytes, so tests can check the wire byte
// for byte; Call, Create and Invoke speak the requests of Frames.h. Every
// wait is bounded (kWait) so a test fails instead of hanging. One thread
// uses it.
//
// With TWaitMode::ServeMessages every wait also serves the calling thread's
// message queue, for tests whose main thread must answer the connection
// threads' synchronised calls while it waits for a reply.
//
// ReadFrame reads one frame from any socket (a test playing the server), and
// ServeUntil / ServeFor serve the calling thread's queue with a bound.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/net/WinSocket.h"
#include "support/Bytes.h"
#include "support/Frames.h"

namespace ss::testing {

// Serves the calling thread's queue until done() holds or limit passes;
// returns done().
bool ServeUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));
// Serves the calling thread's queue for a while.
void ServeFor(std::chrono::milliseconds duration);

// One whole frame (header and payload) from a socket; fewer bytes when the
// peer stops or nothing comes within limit. Refuses a payload length that is
// negative or implausibly large.
TBytes ReadFrame(net::TWinSocket& socket, std::chrono::milliseconds limit = std::chrono::seconds(10));

enum class TWaitMode { Plain, ServeMessages };

class TWireClient {
 public:
  static constexpr std::chrono::milliseconds kWait{10'000};

  explicit TWireClient(std::uint16_t port, TWaitMode mode = TWaitMode::Plain);

  void Send(const TBytes& bytes);
  // One whole frame (header and payload) as it came; raises
  // std::runtime_error when none comes in time or the server closes.
  TBytes ReceiveFrame();
  // The same, split into action word and payload.
  TFrame Receive();

  // Sends a request and returns the reply's values; raises when the reply
  // is not replyWord (an error reply's message goes into the error).
  std::vector<TWireValue> Call(const TBytes& request, com::LONG replyWord);
  // The message of the error reply the request gets.
  std::string ErrorFor(const TBytes& request);
  // Creates an object by ProgID; its id.
  com::LONG Create(std::u16string_view progId);
  // Invokes the method with integer arguments; its integer result.
  com::LONG Invoke(com::LONG objectId, com::DISPID dispId, const std::vector<com::LONG>& arguments = {});

  // True when nothing arrives within quiet.
  bool Silent(std::chrono::milliseconds quiet = std::chrono::milliseconds(200)) { return !WaitReadable(quiet); }
  // True when the server closes (or resets) the connection within limit.
  bool Closed(std::chrono::milliseconds limit = kWait);
  // True when the connection is still open after quiet.
  bool StaysOpen(std::chrono::milliseconds quiet);

  // Everything the server sends until it closes the connection; raises
  // when it does not close within limit.
  TBytes ReceiveUntilClosed(std::chrono::milliseconds limit = kWait);
  // Shrinks the client's receive buffer, so that a server's large reply
  // meets a full socket soon.
  void SetReceiveBuffer(int bytes);
  void Close() { FSocket.Close(); }
  // Ends the client's sending side only; replies can still arrive.
  void CloseForWriting();
  net::TWinSocket& Socket() { return FSocket; }

 private:
  bool WaitReadable(std::chrono::milliseconds limit);
  void ReceiveExact(std::uint8_t* target, std::size_t count);

  net::TWinSocket FSocket;
  TWaitMode FMode;
};

}  // namespace ss::testing
