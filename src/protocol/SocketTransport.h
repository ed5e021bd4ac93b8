// TSocketTransport: moves data blocks over one connected TCP socket, the
// ITransport of a connection.
//
// Server side, the connection thread hands it the accepted socket (owned by
// the port, never freed here) and the port's interceptor class id text. Client
// side, SetConnectedState(true) opens a socket of its own by address or host
// name and port; the transport owns that one.
//
// Receiving reads whatever has arrived with one receive call into the
// connection's frame assembler (FrameAssembler.h) and cuts whole frames out
// of it: a frame already read (the peer sent several at once) is returned
// without any system call, and a frame's buffer grows only as its bytes
// actually arrive (kReceiveStep at a time), so a peer that declares a huge
// length and sends little costs little. Sending writes the whole frame with
// as few send calls as the socket allows, waiting for writability when it is
// full.
//
// The stream never runs out of step: once a receive or a send has failed
// (a stall in the middle of a frame, a malformed header, a send that stopped
// part-way, a socket error, the peer's close), the transport has closed the
// connection before the error leaves it, so nothing more is read or written.
//
// The data interceptor (IDataIntercept) named by the class id text is created
// at most once per transport, at the first block received or sent, and applied
// to every block in both directions; when it cannot be made, the block that
// asked for it fails with ESocketConnectionError and the connection is closed
// (a port that filters its blocks never carries them unfiltered).
//
// Reference counted (interlocked); the count starts at 0 and Create returns
// the first reference. All operations run on the thread that owns the
// connection, interceptor calls included. Only the socket's Close may come
// from another thread (the console), which wakes any wait here at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/com/ComPtr.h"
#include "platform/net/WinSocket.h"
#include "protocol/FrameAssembler.h"
#include "protocol/IDataIntercept.h"
#include "protocol/ITransport.h"
#include "protocol/MemoryStream.h"

namespace ss::protocol {

class TSocketTransport final : public ITransport {
 public:
  // Payload bytes the frame buffer grows by while a frame arrives.
  static constexpr com::LONG kReceiveStep = TFrameAssembler::kReceiveStep;
  // No limit on a wait in the middle of a frame (the default).
  static constexpr std::int64_t kNoStallLimit = -1;

  static com::TComPtr<TSocketTransport> Create();

  // Server side: the accepted connection's socket (not owned; it must outlive
  // the transport or be forgotten with SetConnectedState(false) first).
  void SetSocket(net::TWinSocket* socket) noexcept { FSocket = socket; }
  net::TWinSocket* Socket() const noexcept { return FSocket; }
  // The interceptor's class id text ("{…}"); empty means none.
  void SetInterceptGUID(std::string text) { FInterceptGUID = std::move(text); }
  const std::string& InterceptGUID() const noexcept { return FInterceptGUID; }
  // Client side: where SetConnectedState(true) connects to. The address
  // (dotted IPv4) wins over the host name when both are given.
  void SetAddress(std::string address) { FAddress = std::move(address); }
  void SetHost(std::string host) { FHost = std::move(host); }
  void SetPort(std::uint16_t port) noexcept { FPort = port; }

  // The longest wait, in microseconds, for more bytes of a frame that has
  // begun arriving or for room to send the rest of one (both limits; see
  // SetSendStallLimit). Exceeding it raises ESocketConnectionError.
  // kNoStallLimit (default): wait until the bytes come or the socket is
  // closed.
  void SetStallLimit(std::int64_t micros) noexcept { FStallLimit = FSendStallLimit = micros; }
  // The sending side's limit alone: the longest time, in microseconds, the
  // peer may take no byte of a frame being sent; each byte it takes starts
  // the time again. Exceeding it closes the connection and raises
  // ESocketConnectionError, and SendStalled() tells so afterwards.
  void SetSendStallLimit(std::int64_t micros) noexcept { FSendStallLimit = micros; }
  // A send ended because the peer stopped taking bytes (see above).
  bool SendStalled() const noexcept { return FSendStalled; }
  // Limits on the connection's first frame, for a peer not yet trusted; both
  // are lifted once that frame has been taken whole. maxPayload: the most
  // payload bytes its header may declare (TFrameAssembler::kNoPayloadLimit:
  // any); a larger declaration is refused from the header alone, before any
  // payload is read or reserved. deadlineMicros: how long from this call the
  // whole frame may take to arrive (kNoStallLimit: no deadline); a receive
  // after it, or a wait in the middle of the frame that reaches it, raises
  // ESocketConnectionError. Set before the first receive.
  void SetFirstFrameLimits(com::LONG maxPayload, std::int64_t deadlineMicros);
  // Microseconds left until the first frame's deadline (0 once it has
  // passed); -1 when there is none or the first frame has been taken.
  std::int64_t FirstFrameMicrosLeft() const;
  // Gives the input buffer back while no bytes of a frame are held, before
  // the owner waits for the next request; an idle connection then keeps
  // none (the next receive makes it again). Does nothing otherwise.
  void ReleaseIdleBuffer() noexcept { FAssembler.ReleaseIdleBuffer(); }
  // Why the connection was cut off when a receive broke the stall limit or
  // a first-frame limit (for the operator's report); empty otherwise.
  const std::string& ReceiveCutOff() const noexcept { return FReceiveCutOff; }
  // The allocator of the blocks ReceiveBlock makes (null: the default); for
  // tests that watch or refuse the growth of a frame buffer.
  void SetBlockReallocate(TMemoryStream::TReallocate reallocate) noexcept { FAssembler.SetReallocate(reallocate); }

  // Waits until ReceiveBlock has something to read: a whole frame already
  // buffered (no wait), or input (or a close) on the socket, at most
  // timeoutMicros (negative: no limit). Raises when there is no socket or
  // the test fails.
  bool WaitForInput(std::int64_t timeoutMicros);

  // Whether the one attempt to create the interceptor has been made, and
  // whether it produced one (for the console and tests).
  bool InterceptorTried() const noexcept { return FInterceptorTried; }
  bool HasInterceptor() const noexcept { return static_cast<bool>(FInterceptor); }

  // IUnknown: IUnknown and ITransport only.
  com::HRESULT QueryInterface(com::REFIID riid, void** ppvObject) override;
  com::ULONG AddRef() override;
  com::ULONG Release() override;

  // ITransport, in its slot order.
  // The socket's descriptor, to be polled for POLLIN | POLLRDHUP; binding it
  // puts the socket into non-blocking mode. Raises when there is no socket.
  int ReadyEvent() override;
  bool IsConnected() override;
  void SetConnectedState(bool connected) override;
  com::TComPtr<IDataBlock> ReceiveBlock(bool waitForInput, com::LONG context) override;
  com::LONG SendBlock(IDataBlock* block) override;
  bool BlockBuffered() override { return FAssembler.FrameReady(); }

 private:
  TSocketTransport() = default;
  ~TSocketTransport();

  com::TComPtr<IDataBlock> Receive(bool waitForInput);
  // The assembler's next frame; a refusal for the payload limit is recorded.
  com::TComPtr<IDataBlock> TakeFrame();
  void Send(const std::uint8_t* frame, std::int64_t length);
  // One receive call of whatever has arrived into the assembler. Without
  // mustWait, returns false when nothing is waiting; with it, waits (within
  // the stall limit once a frame has begun). The peer's close raises "Error
  // reading from socket".
  bool ReadMore(bool mustWait);
  // Waits for input; in the middle of a frame no longer than the stall limit,
  // and for the first frame not past its deadline.
  void AwaitInput();
  // Raises, recording why, once the first frame's deadline has passed.
  void CheckFirstFrameDeadline();
  [[noreturn]] void CutOff(const std::string& why);
  // Makes the one creation attempt when due; true when an interceptor exists.
  bool InterceptorAvailable();

  std::atomic<com::ULONG> FRefCount{0};
  int FReadyEvent = -1;  // the bound socket's descriptor, -1 when none
  std::string FAddress;
  std::string FHost;
  std::uint16_t FPort = 0;
  std::unique_ptr<net::TWinSocket> FClientSocket;  // client side only
  net::TWinSocket* FSocket = nullptr;              // in use; owned elsewhere on the server
  std::string FInterceptGUID;
  com::TComPtr<IDataIntercept> FInterceptor;
  bool FInterceptorTried = false;
  std::int64_t FStallLimit = kNoStallLimit;
  std::int64_t FSendStallLimit = kNoStallLimit;
  bool FSendStalled = false;
  bool FFirstFramePending = true;  // no frame taken yet
  bool FHasFirstFrameDeadline = false;
  std::chrono::steady_clock::time_point FFirstFrameDeadline;
  std::int64_t FFirstFrameMicros = kNoStallLimit;  // the deadline as set, for the message
  std::string FReceiveCutOff;
  TFrameAssembler FAssembler;
};

// The process-wide readiness functions. On this platform the ready event is
// the socket's own readability, so loading always succeeds; the console still
// asks once at start-up. LoadWinSock2Events runs on the main thread before any
// connection exists.
bool LoadWinSock2Events();
void UnloadWinSock2Events();
bool WinSock2EventsLoaded();
// Nothing to reset: readiness is level-triggered. Kept so the connection loop
// reads as it always has.
inline void WSAResetEvent(int /*event*/) {}

}  // namespace ss::protocol
