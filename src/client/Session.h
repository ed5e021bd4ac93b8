// TClientSession: one connection of the client library to a server, under
// the public TConnection and TObject (Connection.h).
//
// It owns the socket transport (client mode) and a client-side interpreter,
// sends requests and waits for their replies. While it waits, requests from
// the server (calls on objects this client passed to it, releases) are
// answered by the interpreter, as the server does for the client. Each reply
// is awaited at most the reply time-out; a time-out, a failed read or write,
// or a malformed frame closes the connection, since the stream can no longer
// be trusted to pair requests with replies.
//
// Shared (std::shared_ptr) by the connection and every object made on it;
// handles for the server's objects keep only a weak reference. Requests are
// carried one at a time: a recursive lock serialises them, so the session may
// be used from several threads, and a call made while a request is being
// served on the same thread (a nested call) goes straight through. Requests
// wait one inside another at most protocol::TReplyLoop::kMaxNesting deep (the
// connection's reply loop); a deeper one is refused (the connection goes on).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/com/OleAuto.h"
#include "platform/com/Variant.h"
#include "protocol/ISendDataBlock.h"
#include "protocol/ReplyLoop.h"
#include "protocol/SocketTransport.h"

namespace ss::client {

class TClientInterpreter;

// The outcome of an invoke request, as the server answered it.
struct TInvokeOutcome {
  com::HRESULT Result = com::S_OK;
  com::SCODE Scode = 0;         // when Result is DISP_E_EXCEPTION
  std::u16string Description;   // when Result is DISP_E_EXCEPTION
};

class TClientSession final : public std::enable_shared_from_this<TClientSession>, public protocol::ISendDataBlock {
 public:
  // Connects at once; raises the socket layer's error when it cannot. With
  // an interceptor class id, every block passes through a new object of that
  // class (given keyFile when not empty); see ClientInterceptor.h.
  static std::shared_ptr<TClientSession> Open(const std::string& host, std::uint16_t port,
                                              std::chrono::milliseconds replyTimeout, const std::string& interceptGUID,
                                              const std::string& keyFile = {});
  ~TClientSession();
  TClientSession(const TClientSession&) = delete;
  TClientSession& operator=(const TClientSession&) = delete;

  bool Connected();
  void Close();

  // The requests, each raising EServerError for an error reply and
  // ESocketConnectionError when the connection fails.
  // 0x04: the new object, as a handle (VT_DISPATCH) for its id.
  com::TVariant Create(const std::u16string& name);
  // 0x03: the server's HRESULT and, when S_OK, the dispatch id.
  com::HRESULT LookupName(com::LONG id, const std::u16string& name, com::DISPID& dispId);
  // 0x02: arguments as a parameter record (last first); by-reference records
  // receive the values the server sends back; result (when not null) the
  // result.
  TInvokeOutcome Invoke(com::LONG id, com::DISPID dispId, com::WORD flags, const com::DISPPARAMS& params,
                        com::VARIANT* result);
  // 0x05: not answered. Does nothing once the connection is closed.
  void Release(com::LONG id) noexcept;
  // 0x10, 0x12: Null or an array of ProgIDs.
  com::TVariant ServerList(com::LONG action);
  // Answers the requests the server sends while no request of ours waits,
  // until none has arrived for `within`; returns how many were answered.
  int ServeRequests(std::chrono::milliseconds within);

  // ISendDataBlock (the interpreter's replies, and the requests above).
  com::HRESULT QueryInterface(com::REFIID riid, void** ppvObject) override;
  com::ULONG AddRef() override { return 1; }   // owned by shared pointers
  com::ULONG Release() override { return 1; }
  com::TComPtr<protocol::IDataBlock> DeliverBlock(protocol::IDataBlock* block, bool awaitReply) override;

 private:
  TClientSession();

  // Answers one request of the server; raises when what it ran closed the
  // connection.
  void ServePeerRequest(protocol::IDataBlock& request);
  void DropInterpreterWhenIdle();
  // Sends the request and returns the reply block; raises for an error reply
  // and for a reply to another action.
  com::TComPtr<protocol::IDataBlock> Exchange(protocol::IDataBlock& request, com::LONG action);
  // Passes a block through the interceptor; its failure becomes an
  // ESocketConnectionError with its message.
  void Filter(bool incoming, protocol::IDataBlock& block);
  // Waits for the next block, within the reply time-out.
  com::TComPtr<protocol::IDataBlock> ReceiveWithin();
  void RequireConnected();

  std::recursive_mutex FLock;
  com::TComPtr<protocol::TSocketTransport> FTransport;  // guarded by FLock
  com::TComPtr<protocol::IDataIntercept> FInterceptor;  // guarded by FLock; null without one
  bool FReceivedAny = false;                            // guarded by FLock; a block came from the server
  std::unique_ptr<TClientInterpreter> FInterpreter;     // guarded by FLock
  protocol::TReplyLoop FReplyLoop;                      // guarded by FLock; its depth: waits in progress
  std::chrono::milliseconds FReplyTimeout{0};
  std::string FCloseReason;  // guarded by FLock; why the connection closed
};

}  // namespace ss::client
