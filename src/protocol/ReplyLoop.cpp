/*
 * Sends a block through a transport and, when a reply is awaited, reads blocks until one carries
 * the reply marker. Every block before it goes to FServe, which may call Deliver again. FDepth
 * counts the nested waits.
 */
#include "protocol/ReplyLoop.h"

#include <utility>

#include "platform/base/Errors.h"
#include "protocol/WireFormat.h"

namespace ss::protocol {

TReplyLoop::TReplyLoop(TServe serve, TReceive receive) : FServe(std::move(serve)), FReceive(std::move(receive)) {}

bool TReplyLoop::IsReply(com::LONG actionWord) noexcept { return (actionWord & ReplyMarker) == ReplyMarker; }

void TReplyLoop::CheckNesting(bool awaitReply) const {
  if (awaitReply && FDepth >= kMaxNesting) throw EError(kTooManyNestedCalls);
}

com::TComPtr<IDataBlock> TReplyLoop::Deliver(ITransport& transport, IDataBlock* block, bool awaitReply) {
  CheckNesting(awaitReply);
  // The extra reference keeps the transport alive even if FServe drops the owner's.
  const com::TComPtr<ITransport> keep(&transport);
  transport.SendBlock(block);
  if (!awaitReply) return nullptr;
  // Counted only for awaited sends, after the send, so a refused nesting sends nothing.
  const TLevel level(*this);
  for (;;) {
    com::TComPtr<IDataBlock> received = FReceive ? FReceive(transport) : transport.ReceiveBlock(true, 0);
    // A null block means the connection ended; it goes back to the caller like a reply.
    if (!received || IsReply(received->GetActionWord())) return received;
    // The peer's own request, made while it serves ours.
    FServe(*received);
  }
}

}  // namespace ss::protocol
