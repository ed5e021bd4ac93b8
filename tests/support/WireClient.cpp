/*
 * Implements the tests' raw client and the free helpers beside it: pumping the calling thread's
 * message queue under a deadline, and reading one frame from any socket. A frame is an 8-byte
 * header, whose payload length is read at byte offset 4, followed by that many payload bytes.
 * ReceiveFrame reads the header and then the payload through ReceiveExact, which waits through
 * WaitReadable before each read. Receive splits a frame, Call builds on Receive, and Create and
 * Invoke build on Call. In ServeMessages mode WaitReadable waits on the socket and the message
 * queue together, dispatching messages while it waits.
 */
#include "support/WireClient.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <stdexcept>

#include "platform/comrt/MessageQueue.h"
#include "platform/text/Text.h"

namespace ss::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Larger payloads than any test sends are taken as a broken stream.
constexpr com::LONG kLongestPayload = 1 << 26;  // a page of 16 MiB of rows fits

// Removes and dispatches every queued message and returns once the queue is empty; it never
// blocks.
void DrainMessages() {
  com::MSG message;
  while (com::PeekMessage(&message, 0, 0, com::PM_REMOVE)) com::DispatchMessage(&message);
}

// Rounds up, so a deadline 0.3 ms away gives 1 rather than 0, which would turn the wait into a
// bare check; a past deadline clamps to 0 instead of wrapping round in the unsigned DWORD.
com::DWORD MillisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<com::DWORD>(left);
}

// Plain-mode waits take microseconds: 200 ms becomes 200000.
std::int64_t Micros(std::chrono::milliseconds limit) {
  return std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
}

// Refuses a negative length or one above kLongestPayload (1 << 26), so a corrupt header throws
// instead of sizing a huge buffer.
com::LONG PayloadLength(const TBytes& header) {
  const com::LONG length = LongAt(header, 4);
  if (length < 0 || length > kLongestPayload) throw std::runtime_error("implausible payload length");
  return length;
}

}  // namespace

bool ServeUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // Draining before calling done() lets a message dispatched in this round satisfy the condition
    // before the deadline is checked.
    DrainMessages();
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    // Waits at most 5 ms per round, so a done() made true by another thread without any message is
    // still seen within about 5 ms.
    com::MsgWaitForMultipleObjects({}, std::min<com::DWORD>(5, MillisLeft(deadline)));
  }
}

void ServeFor(std::chrono::milliseconds duration) {
  // done never holds, so this serves the whole duration and discards the false result.
  ServeUntil([] { return false; }, duration);
}

// Unlike ReceiveFrame this never throws on a timeout or a close; it returns whatever arrived, so a
// test can assert on a short frame. Only PayloadLength throws.
TBytes ReadFrame(net::TWinSocket& socket, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // Header and payload share one deadline. The loop stops when nothing comes in the time left or
  // ReceiveBuf returns zero or less, and the buffer is cut to the bytes received.
  auto exact = [&](std::size_t count) {
    TBytes bytes(count);
    std::size_t got = 0;
    while (got < count && socket.WaitForData(static_cast<std::int64_t>(MillisLeft(deadline)) * 1000)) {
      const int n = socket.ReceiveBuf(bytes.data() + got, static_cast<int>(count - got));
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
  };
  TBytes frame = exact(8);
  // A short header has no readable length, so it is returned without reading a payload.
  if (frame.size() < 8) return frame;
  // With a length of 10 and only 6 payload bytes arriving, 14 bytes come back.
  return frame + exact(static_cast<std::size_t>(PayloadLength(frame)));
}

TWireClient::TWireClient(std::uint16_t port, TWaitMode mode) : FMode(mode) { FSocket.Connect("127.0.0.1", port); }

bool TWireClient::WaitReadable(std::chrono::milliseconds limit) {
  if (FMode == TWaitMode::Plain) return FSocket.WaitForData(Micros(limit));
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // POLLRDHUP makes a peer's close count as readable, so Closed and ReceiveUntilClosed see it.
    pollfd ready{FSocket.Handle(), POLLIN | POLLRDHUP, 0};
    const com::DWORD result = com::MsgWaitForMultipleObjects(std::span<pollfd>(&ready, 1), MillisLeft(deadline));
    if (result == com::WAIT_OBJECT_0) return true;
    // Queue activity, not socket data: the messages are dispatched and the wait resumes with the
    // time that is left.
    if (result == com::WAIT_OBJECT_0 + 1) {
      DrainMessages();
      continue;
    }
    if (Clock::now() >= deadline) return false;
  }
}

// Loops because SendBuf may take fewer bytes than offered; a result of zero or less throws.
void TWireClient::Send(const TBytes& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const int n = FSocket.SendBuf(bytes.data() + sent, static_cast<int>(bytes.size() - sent));
    if (n <= 0) throw std::runtime_error("the client could not send");
    sent += static_cast<std::size_t>(n);
  }
}

// Each piece gets a full kWait, so the whole read can take longer than kWait while data trickles
// in. Zero means the server closed; a negative result is retried after the next wait.
void TWireClient::ReceiveExact(std::uint8_t* target, std::size_t count) {
  while (count > 0) {
    if (!WaitReadable(kWait)) throw std::runtime_error("timed out waiting for the server");
    const int n = FSocket.ReceiveBuf(target, static_cast<int>(count));
    if (n == 0) throw std::runtime_error("the server closed the connection");
    if (n > 0) {
      target += n;
      count -= static_cast<std::size_t>(n);
    }
  }
}

// The header comes first so the payload's size is known before the buffer grows; a zero-length
// payload yields an 8-byte frame.
TBytes TWireClient::ReceiveFrame() {
  TBytes frame(8);
  ReceiveExact(frame.data(), frame.size());
  const std::size_t length = static_cast<std::size_t>(PayloadLength(frame));
  frame.resize(8 + length);
  ReceiveExact(frame.data() + 8, length);
  return frame;
}

TFrame TWireClient::Receive() {
  TBytes frame = ReceiveFrame();
  return TFrame{ActionWordOf(frame), TBytes(frame.begin() + 8, frame.end())};
}

std::vector<TWireValue> TWireClient::Call(const TBytes& request, com::LONG replyWord) {
  Send(request);
  TFrame reply = Receive();
  std::vector<TWireValue> values = ReadValues(reply.Payload);
  // Checked before the action word so that the server's message appears in the exception; an error
  // reply without values falls through to "unexpected reply".
  if (reply.ActionWord == 0xDB01 && !values.empty())
    throw std::runtime_error("error reply: " + text::Utf16ToUtf8(values[0].Text));
  if (reply.ActionWord != replyWord) throw std::runtime_error("unexpected reply " + std::to_string(reply.ActionWord));
  return values;
}

// Returns a marker text instead of throwing, so a test can compare strings; it needs exactly one
// value in an 0xDB01 reply.
std::string TWireClient::ErrorFor(const TBytes& request) {
  Send(request);
  TFrame reply = Receive();
  std::vector<TWireValue> values = ReadValues(reply.Payload);
  if (reply.ActionWord != 0xDB01 || values.size() != 1) return "not an error reply";
  return text::Utf16ToUtf8(values[0].Text);
}

com::LONG TWireClient::Create(std::u16string_view progId) {
  auto values = Call(CreateRequest(progId), 0xDB04);
  if (values.size() != 1 || values[0].Type != 9) throw std::runtime_error("malformed create reply");
  return values[0].Integer;
}

com::LONG TWireClient::Invoke(com::LONG objectId, com::DISPID dispId, const std::vector<com::LONG>& arguments) {
  auto values = Call(InvokeRequest(objectId, dispId, arguments), 0xDB02);
  // Needs exactly two values, the first of them zero; the second one's integer is the result.
  if (values.size() != 2 || values[0].Integer != 0 || values[1].Type != 3)
    throw std::runtime_error("malformed or failed invoke reply");
  return values[1].Integer;
}

// Half-close: the server sees the end of the stream while this side can still read.
void TWireClient::CloseForWriting() { ::shutdown(FSocket.Handle(), SHUT_WR); }

// One deadline covers the whole read. A receive error counts as the end of the connection and
// returns the bytes gathered so far; a negative count is skipped.
TBytes TWireClient::ReceiveUntilClosed(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  TBytes bytes;
  std::uint8_t chunk[65536];
  for (;;) {
    if (!WaitReadable(std::chrono::milliseconds(MillisLeft(deadline)))) {
      throw std::runtime_error("the server did not close the connection");
    }
    int n = 0;
    try {
      n = FSocket.ReceiveBuf(chunk, sizeof chunk);
    } catch (const std::exception&) {
      return bytes;  // reset by the server
    }
    if (n == 0) return bytes;
    if (n > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  }
}

void TWireClient::SetReceiveBuffer(int bytes) {
  ::setsockopt(FSocket.Handle(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

// A data byte arriving first is consumed and gives false; only a zero-byte read or a receive error
// counts as closed.
bool TWireClient::Closed(std::chrono::milliseconds limit) {
  if (!WaitReadable(limit)) return false;
  std::uint8_t byte;
  try {
    return FSocket.ReceiveBuf(&byte, 1) == 0;
  } catch (const std::exception&) {
    return true;  // reset by the server
  }
}

// Open when nothing is readable within quiet or when a data byte arrives (that byte is consumed);
// a zero read or an error means closed.
bool TWireClient::StaysOpen(std::chrono::milliseconds quiet) {
  if (!WaitReadable(quiet)) return true;
  std::uint8_t byte;
  try {
    return FSocket.ReceiveBuf(&byte, 1) != 0;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace ss::testing
