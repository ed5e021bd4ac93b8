// TLoadConnection: one client connection of the load tool: a blocking TCP
// socket to 127.0.0.1 with Nagle off, whole-buffer send and receive, and a
// bound on every wait (SO_RCVTIMEO, SO_SNDTIMEO). One thread uses it.
//
// The requests the load scenarios send are the tests' byte-for-byte frames
// (support/Frames.h, see docs/protocol.md); the check of their replies is
// here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/Bytes.h"
#include "support/Frames.h"

namespace ss::dispatch::load {

using testing::TBytes;

// Longest wait for the server in any single step, in milliseconds.
inline constexpr int kStepLimitMs = 10'000;

class TLoadConnection {
 public:
  explicit TLoadConnection(std::uint16_t port);  // raises std::runtime_error
  ~TLoadConnection();
  TLoadConnection(const TLoadConnection&) = delete;
  TLoadConnection& operator=(const TLoadConnection&) = delete;

  void SendAll(const std::uint8_t* data, std::size_t size);
  void SendAll(const TBytes& bytes) { SendAll(bytes.data(), bytes.size()); }
  void ReceiveExact(std::uint8_t* data, std::size_t size);
  // One whole frame; returns its action word, payload into `payload`.
  std::int32_t ReceiveFrame(TBytes& payload);

  // Creates an object by ProgID; its id.
  std::int32_t Create(const std::u16string& progId);
  // The dispatch id of a name of object id.
  std::int32_t Lookup(std::int32_t id, const std::u16string& name);
  // Invokes a method with one integer argument; its integer result.
  std::int32_t Invoke(const TBytes& request);
  // Whether the server has closed (or reset) the connection, waiting up to
  // waitMs for it; bytes it sent are left unread.
  bool ClosedByServer(int waitMs);

 private:
  int FFd = -1;
  TBytes FPayload;
};

inline TBytes CreateFrame(const std::u16string& progId) { return testing::CreateRequest(progId); }
inline TBytes LookupFrame(std::int32_t id, const std::u16string& name) { return testing::LookupRequest(id, name); }
inline TBytes InvokeFrame(std::int32_t id, std::int32_t dispId, std::int32_t argument) {
  return testing::InvokeRequest(id, dispId, {argument});
}

// Size of an invoke reply with an integer result, and of a create reply.
inline constexpr std::size_t kInvokeReplySize = 8 + 8 + 8;
inline constexpr std::size_t kCreateReplySize = 8 + 8;

}  // namespace ss::dispatch::load
