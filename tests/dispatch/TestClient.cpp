/*
 * Drives one TCP connection to the server from the test's main thread, exchanging the
 * length-prefixed frames built and read by WireFrames. Each wait goes through
 * MsgWaitForMultipleObjects, so the thread's message queue is drained while it blocks on the
 * socket, and each wait stops at a deadline. Call and the helpers built on it send one request,
 * read one whole frame back, decode its values and check the reply word. The close checks take an
 * end of stream, or a receive that raises, as the server closing.
 */
#include "TestClient.h"

#include <poll.h>
#include <sys/socket.h>

#include <stdexcept>

#include "platform/com/MessageQueue.h"
#include "platform/text/Text.h"

namespace ss::dispatch::test {

namespace {

using Clock = std::chrono::steady_clock;

void DrainMessages() {
  com::MSG message;
  while (com::PeekMessage(&message, 0, 0, com::PM_REMOVE)) com::DispatchMessage(&message);
}

com::DWORD MillisLeft(Clock::time_point deadline) {
  // Rounds up, so 0.2 ms left counts as 1 ms rather than 0; a deadline already passed gives 0.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<com::DWORD>(left);
}

}  // namespace

bool ServeUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    DrainMessages();
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    // Waits on no handles, only for messages, and at most 5 ms at a time, so done() is checked
    // again often.
    com::MsgWaitForMultipleObjects({}, std::min<com::DWORD>(5, MillisLeft(deadline)));
  }
}

void ServeFor(std::chrono::milliseconds duration) {
  ServeUntil([] { return false; }, duration);
}

TTestClient::TTestClient(std::uint16_t port) { FSocket.Connect("127.0.0.1", port); }

bool TTestClient::WaitReadable(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    pollfd ready{FSocket.Handle(), POLLIN | POLLRDHUP, 0};
    const com::DWORD result = com::MsgWaitForMultipleObjects(std::span<pollfd>(&ready, 1), MillisLeft(deadline));
    // WAIT_OBJECT_0 means the one socket is readable: data, end of stream or hang-up.
    // WAIT_OBJECT_0 + 1 means messages came in; they are served before waiting again. Any other
    // result returns false once the deadline has passed.
    if (result == com::WAIT_OBJECT_0) return true;
    if (result == com::WAIT_OBJECT_0 + 1) {
      DrainMessages();
      continue;
    }
    if (Clock::now() >= deadline) return false;
  }
}

void TTestClient::Send(const TBytes& frame) {
  std::size_t sent = 0;
  while (sent < frame.size()) {
    // SendBuf may take only part of the buffer; the loop sends the rest until all of it is out.
    const int n = FSocket.SendBuf(frame.data() + sent, static_cast<int>(frame.size() - sent));
    if (n <= 0) throw std::runtime_error("the client could not send");
    sent += static_cast<std::size_t>(n);
  }
}

void TTestClient::ReceiveExact(std::uint8_t* target, std::size_t count) {
  while (count > 0) {
    if (!WaitReadable(kWait)) throw std::runtime_error("timed out waiting for the server");
    const int n = FSocket.ReceiveBuf(target, static_cast<int>(count));
    // A zero read is an end of stream. Negative results are retried after waiting again.
    if (n == 0) throw std::runtime_error("the server closed the connection");
    if (n > 0) {
      target += n;
      count -= static_cast<std::size_t>(n);
    }
  }
}

TFrame TTestClient::Receive() {
  std::uint8_t header[8];
  ReceiveExact(header, sizeof header);
  TFrame frame;
  std::size_t at = 0;
  TBytes head(header, header + 8);
  auto read = [&head, &at] {
    // Header fields are little-endian 32-bit words, the action word and then the payload length:
    // the bytes 04 DA 00 00 read as 0xDA04.
    const std::uint32_t v = static_cast<std::uint32_t>(head[at]) | static_cast<std::uint32_t>(head[at + 1]) << 8 |
                            static_cast<std::uint32_t>(head[at + 2]) << 16 |
                            static_cast<std::uint32_t>(head[at + 3]) << 24;
    at += 4;
    return static_cast<com::LONG>(v);
  };
  frame.ActionWord = read();
  const com::LONG length = read();
  // Bounds the length at 16 MiB before allocating, so a corrupt header raises instead of resizing
  // to a huge buffer.
  if (length < 0 || length > (1 << 24)) throw std::runtime_error("implausible payload length");
  frame.Payload.resize(static_cast<std::size_t>(length));
  ReceiveExact(frame.Payload.data(), frame.Payload.size());
  return frame;
}

std::vector<TWireValue> TTestClient::Call(const TBytes& request, com::LONG replyWord) {
  Send(request);
  TFrame reply = Receive();
  std::vector<TWireValue> values = ReadValues(reply.Payload);
  // An error reply with values raises with its first value's text, even when the caller expected
  // another word. One with no values falls through to the reply-word check.
  if (reply.ActionWord == 0xDB01 && !values.empty())
    throw std::runtime_error("error reply: " + text::Utf16ToUtf8(values[0].Text));
  if (reply.ActionWord != replyWord)
    throw std::runtime_error("unexpected reply " + std::to_string(reply.ActionWord));
  return values;
}

std::string TTestClient::ErrorFor(const TBytes& request) {
  Send(request);
  TFrame reply = Receive();
  std::vector<TWireValue> values = ReadValues(reply.Payload);
  if (reply.ActionWord != 0xDB01 || values.size() != 1) return "not an error reply";
  return text::Utf16ToUtf8(values[0].Text);
}

com::LONG TTestClient::Create(std::u16string_view progId) {
  auto values = Call(CreateRequest(progId), 0xDB04);
  // A create reply must be exactly one value of type 9, whose integer is the new object's id.
  if (values.size() != 1 || values[0].Type != 9) throw std::runtime_error("malformed create reply");
  return values[0].Integer;
}

com::LONG TTestClient::Invoke(com::LONG objectId, com::DISPID dispId, const std::vector<com::LONG>& arguments) {
  auto values = Call(InvokeRequest(objectId, dispId, arguments), 0xDB02);
  // An invoke reply must hold two values: a first value of 0, then a type-3 value holding the
  // result.
  if (values.size() != 2 || values[0].Integer != 0 || values[1].Type != 3)
    throw std::runtime_error("malformed or failed invoke reply");
  return values[1].Integer;
}

void TTestClient::CloseForWriting() { ::shutdown(FSocket.Handle(), SHUT_WR); }

TBytes TTestClient::ReceiveUntilClosed(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  TBytes bytes;
  std::uint8_t chunk[65536];
  for (;;) {
    if (!WaitReadable(std::chrono::milliseconds(MillisLeft(deadline)))) {
      throw std::runtime_error("the server did not close the connection");
    }
    int n = 0;
    try {
      // ReceiveBuf raises on a reset, which counts as the server closing, so the bytes gathered so
      // far are returned.
      n = FSocket.ReceiveBuf(chunk, sizeof chunk);
    } catch (const std::exception&) {
      return bytes;  // reset by the server
    }
    if (n == 0) return bytes;
    if (n > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  }
}

void TTestClient::SetReceiveBuffer(int bytes) {
  ::setsockopt(FSocket.Handle(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

bool TTestClient::ClosedByServer(std::chrono::milliseconds limit) {
  if (!WaitReadable(limit)) return false;
  std::uint8_t byte;
  try {
    // Consumes one byte. If a byte of data arrives, the server sent something instead of closing,
    // so the result is false.
    return FSocket.ReceiveBuf(&byte, 1) == 0;
  } catch (const std::exception&) {
    return true;  // reset by the server
  }
}

bool TTestClient::StaysOpen(std::chrono::milliseconds quiet) {
  // Nothing to read within quiet means the connection is still open. A byte of data also means
  // open; a zero read or a reset means closed. Either way one byte is consumed.
  if (!WaitReadable(quiet)) return true;
  std::uint8_t byte;
  try {
    return FSocket.ReceiveBuf(&byte, 1) != 0;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace ss::dispatch::test
