// TLoadConnection: one client connection of the load tool: a blocking TCP
// socket to 127.0.0.1 with Nagle off, whole-buffer send and receive, and a
// bound on every wait (SO_RCVTIMEO, SO_SNDTIMEO). One thread uses it.
//
// Frames are built here byte for byte as a client writes them (see
// docs/protocol.md): the create, lookup and invoke requests the load
// scenarios send, and the check of their replies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ss::dispatch::load {

using TBytes = std::vector<std::uint8_t>;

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

 private:
  int FFd = -1;
  TBytes FPayload;
};

TBytes CreateFrame(const std::u16string& progId);
TBytes LookupFrame(std::int32_t id, const std::u16string& name);
TBytes InvokeFrame(std::int32_t id, std::int32_t dispId, std::int32_t argument);

// Size of an invoke reply with an integer result, and of a create reply.
inline constexpr std::size_t kInvokeReplySize = 8 + 8 + 8;
inline constexpr std::size_t kCreateReplySize = 8 + 8;

}  // namespace ss::dispatch::load
