// TReplyLoop: one side of a connection sending a block and, when a reply is
// wanted, reading until that reply comes (see docs/protocol.md, "Calls from
// the server into the client"). Used by the server's connection thread, the
// client library's session and the tests' serving loop alike.
//
// While it waits, the blocks that arrive first are the peer's own requests
// (the peer serves ours by calling back): each is handed to the owner's
// serve function, which answers it, possibly by delivering requests of its
// own through this loop again. The next block with the reply marker answers
// the innermost wait. Waits nest at most kMaxNesting deep; a deeper one is
// refused with kTooManyNestedCalls before anything is sent, so the
// connection stays in step and goes on.
//
// Ownership: the transport stays its owner's, passed to each Deliver; the
// loop holds a reference on it while that Deliver runs, so a serve function
// that drops the owner's reference cannot free it under the wait. The serve
// and receive functions are the owner's and must outlive the loop's use.
//
// Threads: not synchronised. One thread at a time, the one that owns the
// connection (the connection thread, or whoever holds the client session's
// lock); Deliver is re-entrant on that thread through the serve function.
#pragma once

#include <functional>

#include "platform/com/ComPtr.h"
#include "protocol/IDataBlock.h"
#include "protocol/ITransport.h"

namespace ss::protocol {

// The refusal of a wait nested deeper than TReplyLoop::kMaxNesting (and of a
// call into the peer nested that deep).
inline constexpr const char* kTooManyNestedCalls = "Too many nested calls on this connection";

class TReplyLoop {
 public:
  // Waits for replies that may be open one inside another on a connection:
  // a request answered by a call back, which makes a request whose answer
  // calls back again, ...
  static constexpr int kMaxNesting = 64;

  // Answers one request of the peer that arrived during a wait. What it
  // raises ends the wait and goes to Deliver's caller.
  using TServe = std::function<void(IDataBlock& request)>;
  // Reads the next block of a wait; null when the connection ended first.
  // What it raises ends the wait and goes to Deliver's caller.
  using TReceive = std::function<com::TComPtr<IDataBlock>(ITransport& transport)>;

  // receive null: the transport's ReceiveBlock, waiting for input.
  explicit TReplyLoop(TServe serve, TReceive receive = nullptr);
  TReplyLoop(const TReplyLoop&) = delete;
  TReplyLoop& operator=(const TReplyLoop&) = delete;

  // Sends block over transport. With awaitReply, returns the reply that
  // answers it (null when the connection ended first), serving the peer's
  // requests that arrive before it; without, returns null. Raises
  // EError(kTooManyNestedCalls) for a wait past kMaxNesting, before sending;
  // errors of the transport and of the serve function go to the caller.
  com::TComPtr<IDataBlock> Deliver(ITransport& transport, IDataBlock* block, bool awaitReply);

  // Raises what Deliver would raise for its nesting, and nothing else; for
  // an owner that must tell the refusal (the connection still in step) from
  // a failure on the wire.
  void CheckNesting(bool awaitReply) const;

  // The waits open now, including TLevels.
  int Depth() const noexcept { return FDepth; }

  // A wait of the owner's own that serves the peer's requests without
  // awaiting a reply; counts as one level toward kMaxNesting while it lives.
  class TLevel {
   public:
    explicit TLevel(TReplyLoop& loop) noexcept : FLoop(loop) { ++FLoop.FDepth; }
    ~TLevel() { --FLoop.FDepth; }
    TLevel(const TLevel&) = delete;
    TLevel& operator=(const TLevel&) = delete;

   private:
    TReplyLoop& FLoop;
  };

  // Whether an action word carries the reply marker.
  static bool IsReply(com::LONG actionWord) noexcept;

 private:
  TServe FServe;
  TReceive FReceive;
  int FDepth = 0;
};

}  // namespace ss::protocol
