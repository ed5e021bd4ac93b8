// TTestClient: a client connection for the serving tests, used on the test's
// main thread. Every wait for the server also serves the main thread's
// messages (the connection threads' synchronised calls), and every wait is
// bounded (kWait), so a test fails instead of hanging.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "WireFrames.h"
#include "platform/net/WinSocket.h"

namespace ss::dispatch::test {

// Serves the calling thread's queue until done() holds or limit passes;
// returns done().
bool ServeUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));
// Serves the calling thread's queue for a while.
void ServeFor(std::chrono::milliseconds duration);

class TTestClient {
 public:
  static constexpr std::chrono::milliseconds kWait{10'000};

  explicit TTestClient(std::uint16_t port);

  void Send(const TBytes& frame);
  // The next whole frame; raises std::runtime_error when none comes in time
  // or the server closes.
  TFrame Receive();
  // Sends a request and returns the reply's values; raises when the reply
  // is not replyWord (an error reply's message goes into the error).
  std::vector<TWireValue> Call(const TBytes& request, com::LONG replyWord);
  // The message of the error reply the request gets.
  std::string ErrorFor(const TBytes& request);

  // Creates an object by ProgID; its id.
  com::LONG Create(std::u16string_view progId);
  // Looks up a name and invokes the method with integer arguments; its
  // integer result.
  com::LONG Invoke(com::LONG objectId, com::DISPID dispId, const std::vector<com::LONG>& arguments = {});

  // True when the server closes the connection within limit.
  bool ClosedByServer(std::chrono::milliseconds limit = kWait);
  // True when the connection is still open after serving for `quiet`.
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

 private:
  bool WaitReadable(std::chrono::milliseconds limit);
  void ReceiveExact(std::uint8_t* target, std::size_t count);

  net::TWinSocket FSocket;
};

}  // namespace ss::dispatch::test
