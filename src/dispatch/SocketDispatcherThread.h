// TSocketDispatcherThread: serves the connections of one port, one at a time
// (ServeConnection), and is the interpreter's way back to the client
// (ISendDataBlock).
//
// For each connection it initialises a single-threaded COM apartment, has
// the console add the connection's row, makes the connection's transport and
// interpreter, and then waits on the socket's readiness and its own message
// queue: a block that arrives is read whole and handed to the interpreter,
// queued messages are dispatched (calls into the apartment), and with an idle
// limit the wait expires every IdleWaitMs to close a connection that has been
// silent longer than the limit. When the client goes, an error occurs, the
// limit passes or the port asks the thread to terminate, the interpreter is
// freed (releasing every object the client held), the transport released,
// COM uninitialised and the row removed.
//
// Settings: the interceptor text, the idle limit and the registered-only
// flag are fixed at construction. The last activity is stamped on the
// clock's monotonic tick at construction and before and after each block is
// interpreted; a connection served from the cache starts with the stamp the
// previous one left. The idle rule compares ticks; LastActivityTime, the
// local time the console shows, is derived from the stamp when read.
//
// A frame the client stops sending half-way is waited for no longer than the
// context's FrameStallLimit (or the idle limit, when shorter); on a port with
// an interceptor the first frame is held to the context's FirstFrameBytes and
// FirstFrameLimit. A connection closed for one of these is reported to the
// port (ClientCutOff).
//
// A reply the client takes no byte of for the context's ReplyStallLimit
// closes the connection (the reply and the client's objects go with it) and
// is reported to the port (ReplyStalled), whatever the idle limit. Every
// request's reply is charged to the context's reply budget while it is built
// and sent.
//
// The stream stays in step: any failure on the wire closes the connection
// (the transport's rule), and so does a call into the client that waits for
// its answer longer than the idle limit (DeliverBlock), since a late answer
// could no longer be told from a request.
//
// Threads: everything here runs on the thread itself. The console reads
// ClientSocket(), LastActivityTime() and the settings only inside the two
// announcements, while the thread waits for them (or makes them itself, for
// a console whose rows may be kept from any thread). The ISendDataBlock face
// counts references without owning the thread (the port owns it).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "dispatch/ServerClientThread.h"
#include "dispatch/SocketDispatcher.h"
#include "platform/com/ComPtr.h"
#include "protocol/DataBlockInterpreter.h"
#include "protocol/ISendDataBlock.h"
#include "protocol/ITransport.h"
#include "protocol/ReplyLoop.h"
#include "protocol/SocketTransport.h"

namespace ss::dispatch {

// The idle limit for a time-out in minutes: that many minutes as a fraction
// of a day (a time of day: 0 to 1439 minutes). Any other value raises
// "Invalid argument to time encode".
com::DATE EncodeIdleLimit(int timeoutMinutes);

class TSocketDispatcherThread : public TServerClientThread, public protocol::ISendDataBlock {
 public:
  // The registration value a class needs to be created by a client when the
  // registered-only flag is set.
  static constexpr const char* kSocketsCheckValue = "Sockets";

  // Activated with socket; raises "Invalid argument to time encode" for a
  // time-out outside 0 to 1439 minutes.
  TSocketDispatcherThread(TSocketDispatcher& dispatcher, net::TWinSocket* socket, const TThreadSettings& settings);
  ~TSocketDispatcherThread() override;

  TSocketDispatcher& Dispatcher() const noexcept { return FDispatcher; }
  // The local time of the last activity (FLastActivityTime as the console
  // shows it), derived from the monotonic stamp.
  com::DATE LastActivityTime() const { return FClock->DateOfTick(FLastActivity); }
  com::DATE IdleLimit() const noexcept { return FIdleLimit; }
  bool RegisteredOnlyFlag() const noexcept { return FRegisteredOnlyFlag; }
  const std::string& InterceptorText() const noexcept { return FInterceptorText; }

  // ISendDataBlock: counts only, never frees the thread.
  com::HRESULT QueryInterface(com::REFIID riid, void** ppvObject) override;
  com::ULONG AddRef() override;
  com::ULONG Release() override;
  // Sends block; with awaitReply, reads blocks until the reply comes,
  // interpreting the client's own calls that arrive first (the connection's
  // TReplyLoop: waits nest at most TReplyLoop::kMaxNesting deep). With an
  // idle limit, a client silent longer than the limit while the reply is
  // awaited has its connection closed and the wait raises
  // ESocketConnectionError. Errors go to the caller. Does not touch the last
  // activity.
  com::TComPtr<protocol::IDataBlock> DeliverBlock(protocol::IDataBlock* block, bool awaitReply) override;

 protected:
  void ClientExecute() override { ServeConnection(); }
  void ShowEscapedError(const std::string& message) noexcept override;

  // One connection, start to end.
  virtual void ServeConnection();
  // The connection's transport over ClientSocket() with the interceptor
  // text. With an idle limit, a frame that stops arriving part-way is waited
  // for no longer than the limit; a reply the client does not take, no
  // longer than the reply stall limit.
  virtual com::TComPtr<protocol::ITransport> MakeTransport();
  // The connection's interpreter, answering through this thread.
  virtual std::unique_ptr<protocol::TDataBlockInterpreter> MakeInterpreter(const std::string& checkValue);

 private:
  // Steps 3 to 8 of a connection: transport, interpreter, the loop.
  void ServeWithTransport();
  void ServeBlocks();
  // The next block of a wait in DeliverBlock, within the idle limit.
  com::TComPtr<protocol::IDataBlock> ReceiveAnswer(protocol::ITransport& transport);
  // Runs a row call on the main thread, or here when the console allows.
  void Announce(void (IConnectionConsole::*call)(TSocketDispatcherThread&));
  // The client's address and port, for a report.
  std::string PeerText() const;
  bool IdleLongerThanLimit(IServingClock::TTick since) const { return FClock->Now() - since > FIdleSpan; }

  TSocketDispatcher& FDispatcher;
  std::shared_ptr<IServingClock> FClock;
  com::LONG FUseCount = 0;
  std::unique_ptr<protocol::TDataBlockInterpreter> FConnInterpreter;
  com::TComPtr<protocol::ITransport> FConnTransport;
  // FConnTransport when it is a socket transport (tests may make others).
  protocol::TSocketTransport* FSocketTransport = nullptr;
  int FReadyEvent = -1;  // FConnTransport's, while it exists
  std::string FInterceptorText;
  IServingClock::TTick FLastActivity;
  com::DATE FIdleLimit = 0;
  int FTimeoutMinutes = 0;             // FIdleLimit in minutes
  std::chrono::microseconds FIdleSpan; // FIdleLimit on the monotonic clock
  bool FRegisteredOnlyFlag = true;
  protocol::TReplyLoop FReplyLoop{
      [this](protocol::IDataBlock& request) { FConnInterpreter->HandleBlock(&request); },
      [this](protocol::ITransport& transport) { return ReceiveAnswer(transport); }};
};

}  // namespace ss::dispatch
