#include "HostileClients.h"
#include "protocol/AppServerName.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <random>
#include <thread>

namespace ss::soak {

namespace {

using TBytes = std::vector<std::uint8_t>;

// Longest wait for the server in one step.
constexpr int kStepLimitMs = 2000;
// Copies of one frame that the flood case sends back to back in a single send.
constexpr int kFloodRequests = 30;
// Levels of one-element arrays the nesting case wraps around its innermost value; 200 levels of 16
// bytes make a 3200-byte prefix.
constexpr int kNestingDepth = 200;
const std::u16string kProgId = protocol::kAppServerProgIdW;

// Little-endian: 0x0102 becomes the bytes 02 01 00 00.
void PutLong(TBytes& bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

TBytes Frame(std::uint32_t action, const TBytes& payload) {
  TBytes frame;
  PutLong(frame, action);
  PutLong(frame, static_cast<std::uint32_t>(payload.size()));
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

// Writes the tag, then the count of UTF-16 code units, then each unit low byte first; a 3-unit
// string takes 4 + 4 + 6 = 14 bytes.
void PutString(TBytes& bytes, const std::u16string& text) {
  PutLong(bytes, 8);  // VT_BSTR
  PutLong(bytes, static_cast<std::uint32_t>(text.size()));
  for (char16_t c : text) {
    bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  }
}

// A socket connected to 127.0.0.1:port with bounded sends and receives; -1
// when the server cannot be reached.
class TRawSocket {
 public:
  explicit TRawSocket(std::uint16_t port) {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FFd < 0) return;
    // 2000 ms becomes {2 s, 0 µs}. A recv or send that waits longer fails, which ends the loops of
    // Drain, ReadExact and Send.
    timeval limit{kStepLimitMs / 1000, (kStepLimitMs % 1000) * 1000};
    ::setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(FFd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const int one = 1;
    ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect leaves FFd at -1, which Ok reports and the destructor skips.
    if (::connect(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(FFd);
      FFd = -1;
    }
  }
  ~TRawSocket() {
    if (FFd >= 0) ::close(FFd);
  }
  TRawSocket(const TRawSocket&) = delete;
  TRawSocket& operator=(const TRawSocket&) = delete;

  bool Ok() const { return FFd >= 0; }
  bool Send(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      // MSG_NOSIGNAL makes a send to a closed peer fail instead of raising SIGPIPE.
      const ssize_t sent = ::send(FFd, data, size, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data += sent;
      size -= static_cast<std::size_t>(sent);
    }
    return true;
  }
  bool Send(const TBytes& bytes) { return Send(bytes.data(), bytes.size()); }
  // Reads what comes until the server closes or a step passes in silence.
  void Drain() {
    std::uint8_t buffer[4096];
    while (::recv(FFd, buffer, sizeof buffer, 0) > 0) {
    }
  }
  // Reads one frame's header and payload; false when none came.
  bool ReadFrame() {
    std::uint8_t header[8];
    if (!ReadExact(header, sizeof header)) return false;
    // Bytes 4 to 7 hold the payload length; header[7] is widened first so the shift by 24 is done
    // unsigned.
    const std::uint32_t length = header[4] | (header[5] << 8) | (header[6] << 16) | (std::uint32_t(header[7]) << 24);
    // Lengths over 1 MiB are refused before the payload buffer is allocated.
    if (length > (1u << 20)) return false;
    TBytes payload(length);
    return ReadExact(payload.data(), payload.size());
  }
  void ResetOnClose() {
    // Linger on with a zero timeout makes close abort the connection with a reset instead of an
    // orderly shutdown.
    linger hard{1, 0};
    ::setsockopt(FFd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }

 private:
  bool ReadExact(std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      const ssize_t got = ::recv(FFd, data, size, 0);
      if (got <= 0) return false;
      data += got;
      size -= static_cast<std::size_t>(got);
    }
    return true;
  }
  int FFd = -1;
};

}  // namespace

std::vector<std::uint8_t> CreateFrame(const std::u16string& progId) {
  TBytes payload;
  PutString(payload, progId);
  return Frame(0xDA04, payload);
}

const std::vector<THostileKind>& AllHostileKinds() {
  static const std::vector<THostileKind> kinds = {THostileKind::Garbage, THostileKind::Huge,
                                                  THostileKind::Trickle, THostileKind::Reset,
                                                  THostileKind::Unknown, THostileKind::Nesting,
                                                  THostileKind::Flood};
  return kinds;
}

const char* HostileName(THostileKind kind) {
  switch (kind) {
    case THostileKind::Garbage: return "garbage";
    case THostileKind::Huge: return "huge";
    case THostileKind::Trickle: return "trickle";
    case THostileKind::Reset: return "reset";
    case THostileKind::Unknown: return "unknown";
    case THostileKind::Nesting: return "nesting";
    case THostileKind::Flood: return "flood";
  }
  return "?";
}

bool HostileFromName(const std::string& name, THostileKind& kind) {
  for (THostileKind candidate : AllHostileKinds()) {
    if (name == HostileName(candidate)) {
      kind = candidate;
      return true;
    }
  }
  return false;
}

// Sockets that fail to connect are kept too, as -1 handles. The server gets 300 ms with the
// connections open and 300 ms after they close before this returns.
void WarmConnections(std::uint16_t port, int count) {
  std::vector<std::unique_ptr<TRawSocket>> sockets;
  for (int i = 0; i < count; ++i) sockets.push_back(std::make_unique<TRawSocket>(port));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  sockets.clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

bool RunHostile(THostileKind kind, std::uint16_t port, std::uint32_t seed) {
  TRawSocket socket(port);
  // Returns false only when the connection fails; once connected, the result is true whatever the
  // server does.
  if (!socket.Ok()) return false;
  std::mt19937 random(seed);
  switch (kind) {
    case THostileKind::Garbage: {
      // 64 to 575 random bytes.
      TBytes bytes(64 + random() % 512);
      for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
      bytes[1] = 0x13;  // never a request or reply marker
      socket.Send(bytes);
      socket.Drain();
      break;
    }
    case THostileKind::Huge: {
      TBytes header;
      PutLong(header, 0xDA04);
      // Declares a payload of 0x7FFFFFF0 bytes but sends at most five 16-byte pieces, 20 ms apart,
      // stopping at the first failed send.
      PutLong(header, 0x7FFFFFF0);
      socket.Send(header);
      for (int i = 0; i < 5; ++i) {
        // Each piece starts as PutString would, with tag 8 and a count of 0x0FFFFFFF units; the
        // rest is zero.
        const std::uint8_t some[16] = {8, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x0F};
        if (!socket.Send(some, sizeof some)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      break;
    }
    case THostileKind::Trickle: {
      const TBytes frame = CreateFrame(kProgId);
      // Sends 3-byte pieces 30 ms apart, never past byte 24 and never the final bytes. A 20-byte
      // frame gets pieces starting at 0 to 15, 18 bytes in all, so the frame never completes.
      for (std::size_t at = 0; at + 3 < frame.size() && at < 24; at += 3) {
        if (!socket.Send(frame.data() + at, 3)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }
      break;
    }
    case THostileKind::Reset: {
      const TBytes frame = CreateFrame(kProgId);
      // Sends half a frame, then the connection is reset when the socket is destroyed on return.
      socket.Send(frame.data(), frame.size() / 2);
      socket.ResetOnClose();
      break;
    }
    case THostileKind::Unknown: {
      TBytes payload;
      PutLong(payload, 3);
      PutLong(payload, 7);
      // The low byte of the action is 0x20 to 0xEF and the payload is eight bytes; one reply
      // frame, if any, is read.
      socket.Send(Frame(0xDA00 | (0x20 + random() % 0xD0), payload));
      socket.ReadFrame();
      break;
    }
    case THostileKind::Nesting: {
      TBytes payload;
      for (int i = 0; i < kNestingDepth; ++i) {
        PutLong(payload, 0x200C);  // array of variants
        PutLong(payload, 1);       // one dimension
        PutLong(payload, 0);       // bounds 0 to 0
        PutLong(payload, 0);
      }
      PutLong(payload, 3);
      PutLong(payload, 1);
      socket.Send(Frame(0xDA04, payload));
      socket.ReadFrame();
      break;
    }
    case THostileKind::Flood: {
      const TBytes frame = CreateFrame(kProgId);
      TBytes many;
      for (int i = 0; i < kFloodRequests; ++i) many.insert(many.end(), frame.begin(), frame.end());
      socket.Send(many);
      break;  // closed without reading a reply
    }
  }
  return true;
}

}  // namespace ss::soak
