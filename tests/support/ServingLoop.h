// TServingLoop: serves one connection the way the connection thread does, for
// tests of the transport and the interpreter over real sockets.
//
// It initialises the thread's apartment, owns the connection's transport and
// interpreter, waits on the transport's ready event and its message queue,
// hands every received block to HandleBlock, and is the
// interpreter's ISendDataBlock: DeliverBlock goes through the connection's
// TReplyLoop, as the connection thread's does (sends, and when a reply is
// awaited, receives, handling the peer's own calls that arrive first). The
// loop ends when the peer closes, a read fails or Stop closes the socket.
//
// Run, DeliverBlock and the hooks run on the serving thread; Stop and the
// read-outs (TableSize, EndReason, BlocksHandled) may be called from any
// thread.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "platform/com/ComPtr.h"
#include "platform/net/WinSocket.h"
#include "protocol/DataBlockInterpreter.h"
#include "protocol/ISendDataBlock.h"
#include "protocol/ReplyLoop.h"
#include "protocol/SocketTransport.h"

namespace ss::protocol::test {

struct TServeOptions {
  std::string CheckValue;     // "Sockets" for registered-only
  std::string InterceptGUID;  // the port's interceptor class id text
  // Runs on the serving thread before the first block (after the apartment
  // is set up): registers classes, admits objects, ...
  std::function<void(TDataBlockInterpreter&)> OnStart;
  // Runs on the serving thread after the interpreter has gone (the
  // apartment still exists).
  std::function<void()> OnEnd;
};

class TServingLoop final : public ISendDataBlock {
 public:
  TServingLoop(net::TWinSocket& socket, TServeOptions options);
  ~TServingLoop();

  // Serves until the connection ends. Serving thread.
  void Run();
  // Closes the socket; Run returns soon after. Any thread.
  void Stop() noexcept { FSocket.Close(); }

  // Object table slots when the last reply left (or the last block was handled).
  com::LONG TableSize() const noexcept { return FTableSize.load(); }
  int BlocksHandled() const noexcept { return FBlocksHandled.load(); }
  // The error that ended the loop ("" while running).
  std::string EndReason() const;
  // Whether the transport made (and kept) an interceptor.
  bool InterceptorTried() const noexcept { return FInterceptorTried.load(); }
  bool HadInterceptor() const noexcept { return FHadInterceptor.load(); }

  // IUnknown: counts only; the loop's owner frees it.
  com::HRESULT QueryInterface(com::REFIID riid, void** ppvObject) override;
  com::ULONG AddRef() override { return ++FUseCount; }
  com::ULONG Release() override { return --FUseCount; }
  // ISendDataBlock.
  com::TComPtr<IDataBlock> DeliverBlock(IDataBlock* block, bool awaitReply) override;

 private:
  void Serve(TDataBlockInterpreter& interpreter);
  void Handle(TDataBlockInterpreter& interpreter, IDataBlock* block);

  net::TWinSocket& FSocket;
  TServeOptions FOptions;
  com::TComPtr<TSocketTransport> FTransport;
  TDataBlockInterpreter* FInterpreter = nullptr;  // while Run serves
  TReplyLoop FReplyLoop;
  std::atomic<com::ULONG> FUseCount{0};
  std::atomic<com::LONG> FTableSize{0};
  std::atomic<int> FBlocksHandled{0};
  std::atomic<bool> FInterceptorTried{false};
  std::atomic<bool> FHadInterceptor{false};
  mutable std::mutex FLock;
  std::string FEndReason;  // guarded by FLock
};

}  // namespace ss::protocol::test
