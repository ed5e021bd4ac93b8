/*
 * Carries frames over one socket. Receive pulls bytes through ReadMore into FAssembler until
 * TakeFrame yields a whole block. Until the first frame arrives, a payload limit and a deadline
 * set by SetFirstFrameLimits apply. The stall limits cut off a peer that stops in mid-frame or
 * stops taking output. Any receive or send failure closes the connection, since the byte stream
 * can no longer be kept in step. When an interceptor GUID is set, blocks must pass its filters
 * both ways.
 */
#include "protocol/SocketTransport.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <exception>

#include "platform/base/Errors.h"
#include "platform/text/Text.h"
#include "protocol/InterceptorFactory.h"

namespace ss::protocol {

namespace {

constexpr const char* kErrorReading = "Error reading from socket";
constexpr const char* kNoAddress = "No address specified";
// The readiness test of a receive that must not wait.
constexpr std::int64_t kPollMicros = 1;

// An atomic flag that only these three functions set and read.
std::atomic<bool> GWinSock2EventsLoaded{false};

long long StallMillis(std::int64_t micros) { return static_cast<long long>(micros / 1000); }

}  // namespace

bool LoadWinSock2Events() {
  GWinSock2EventsLoaded.store(true);
  return true;
}

void UnloadWinSock2Events() { GWinSock2EventsLoaded.store(false); }

bool WinSock2EventsLoaded() { return GWinSock2EventsLoaded.load(); }

com::TComPtr<TSocketTransport> TSocketTransport::Create() {
  return com::TComPtr<TSocketTransport>(new TSocketTransport());
}

TSocketTransport::~TSocketTransport() {
  FInterceptor = nullptr;
  SetConnectedState(false);
  // The connection may have been closed from elsewhere already; the ready
  // event goes all the same.
  FReadyEvent = -1;
}

com::HRESULT TSocketTransport::QueryInterface(com::REFIID riid, void** ppvObject) {
  if (!ppvObject) return com::E_POINTER;
  if (riid == com::IID_IUnknown || riid == IID_ITransport) {
    *ppvObject = static_cast<ITransport*>(this);
    AddRef();
    return com::S_OK;
  }
  *ppvObject = nullptr;
  return com::E_NOINTERFACE;
}

// The reference count is the only lifetime control: Release deletes the transport when the count
// reaches zero.
com::ULONG TSocketTransport::AddRef() { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

com::ULONG TSocketTransport::Release() {
  const com::ULONG count = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (count == 0) delete this;
  return count;
}

// Switches the socket to non-blocking, after which ReadMore tries it directly instead of polling
// first.
int TSocketTransport::ReadyEvent() {
  if (!FSocket) throw ESocketConnectionError("No socket to wait on");
  FSocket->SetNonBlocking(true);
  FReadyEvent = FSocket->Handle();
  return FReadyEvent;
}

bool TSocketTransport::IsConnected() { return FSocket && FSocket->Connected(); }

// Connecting prefers FAddress over FHost and fails with kNoAddress when both are empty.
// Disconnecting drops the owned client socket and clears the ready event.
void TSocketTransport::SetConnectedState(bool connected) {
  if (connected == IsConnected()) return;
  if (connected) {
    if (FAddress.empty() && FHost.empty()) throw ESocketConnectionError(kNoAddress);
    auto socket = std::make_unique<net::TWinSocket>();
    socket->Connect(FAddress.empty() ? FHost : FAddress, FPort);
    FClientSocket = std::move(socket);
    FSocket = FClientSocket.get();
    return;
  }
  if (FSocket) FSocket->Close();
  FSocket = nullptr;
  FClientSocket.reset();
  FReadyEvent = -1;
}

// A negative deadline means no first-frame deadline; the payload limit applies either way until
// Receive lifts it.
void TSocketTransport::SetFirstFrameLimits(com::LONG maxPayload, std::int64_t deadlineMicros) {
  FAssembler.SetPayloadLimit(maxPayload);
  FFirstFrameMicros = deadlineMicros;
  FHasFirstFrameDeadline = deadlineMicros >= 0;
  if (FHasFirstFrameDeadline) {
    FFirstFrameDeadline = std::chrono::steady_clock::now() + std::chrono::microseconds(deadlineMicros);
  }
}

// Returns -1 when no deadline applies, and 0 once it has passed, never a negative count of time
// left.
std::int64_t TSocketTransport::FirstFrameMicrosLeft() const {
  if (!FFirstFramePending || !FHasFirstFrameDeadline) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(FFirstFrameDeadline -
                                                                         std::chrono::steady_clock::now());
  return std::max<std::int64_t>(0, left.count());
}

// Records the reason in FReceiveCutOff before throwing, so the reason survives the exception.
void TSocketTransport::CutOff(const std::string& why) {
  FReceiveCutOff = why;
  throw ESocketConnectionError(text::Format("%s: %s", kErrorReading, why.c_str()));
}

void TSocketTransport::CheckFirstFrameDeadline() {
  if (FirstFrameMicrosLeft() != 0) return;
  CutOff(text::Format("the first frame was not whole within %lld ms", StallMillis(FFirstFrameMicros)));
}

// Waits for whichever comes first, the stall limit or the first-frame deadline. Example: with a
// 30000 us stall limit and 5000 us left, it waits 5000 us, and on timeout the deadline error is
// raised instead of the stall one. The stall limit counts only once a frame has begun; a negative
// wait means none.
void TSocketTransport::AwaitInput() {
  const bool midFrame = FAssembler.FrameBegun();
  std::int64_t wait = midFrame ? FStallLimit : kNoStallLimit;
  const std::int64_t left = FirstFrameMicrosLeft();
  const bool deadlineFirst = left >= 0 && (wait < 0 || left < wait);
  if (deadlineFirst) wait = left;
  if (FSocket->WaitForData(wait)) return;
  if (deadlineFirst) CheckFirstFrameDeadline();
  CutOff(text::Format("the peer sent nothing for %lld ms in the middle of a frame", StallMillis(FStallLimit)));
}

// Returns false only for a wait that was not required and found nothing; a closed peer or a
// cut-off raises instead.
bool TSocketTransport::ReadMore(bool mustWait) {
  // A blocking socket is asked first, so that a receive never blocks
  // outside the limits here; a non-blocking one is simply tried.
  if (!FSocket->NonBlocking()) {
    if (mustWait) {
      AwaitInput();
    } else if (!FSocket->WaitForData(kPollMicros)) {
      FAssembler.ReleaseIdleBuffer();
      return false;
    }
  }
  for (;;) {
    const TFrameAssembler::TRoom room = FAssembler.Room();
    const int received = FSocket->ReceiveBuf(room.Data, room.Size);
    // A zero-byte receive means the peer closed the connection.
    if (received == 0) throw ESocketConnectionError(kErrorReading);
    if (received != net::TWinSocket::kWouldBlock) {
      FAssembler.Commit(received);
      return true;
    }
    if (!mustWait) {
      // Nothing more has come: an idle connection keeps no input buffer.
      FAssembler.ReleaseIdleBuffer();
      return false;
    }
    AwaitInput();
  }
}

// Leftover bytes may already hold whole frames, so the assembler is asked before the socket. Once
// a frame has begun, the read waits even when waitForInput is false.
com::TComPtr<IDataBlock> TSocketTransport::Receive(bool waitForInput) {
  com::TComPtr<IDataBlock> block = TakeFrame();
  while (!block) {
    if (FFirstFramePending) CheckFirstFrameDeadline();
    // Once a frame has begun, its rest is waited for.
    if (!ReadMore(waitForInput || FAssembler.FrameBegun())) return nullptr;
    block = TakeFrame();
  }
  if (FFirstFramePending) {
    // The peer has sent one whole frame: the limits on the first one go.
    FFirstFramePending = false;
    FAssembler.SetPayloadLimit(TFrameAssembler::kNoPayloadLimit);
  }
  if (InterceptorAvailable()) FInterceptor->FilterIncoming(block.Get());
  return block;
}

// A payload-limit refusal is recorded as the reason for the cut-off; the error itself always
// propagates.
com::TComPtr<IDataBlock> TSocketTransport::TakeFrame() {
  try {
    return FAssembler.TakeFrame();
  } catch (const std::exception& e) {
    if (FAssembler.PayloadLimitBroken()) FReceiveCutOff = text::Format("its first frame was refused (%s)", e.what());
    throw;
  }
}

// Every failure disconnects, including a missing interceptor and a deadline or stall cut-off.
com::TComPtr<IDataBlock> TSocketTransport::ReceiveBlock(bool waitForInput, com::LONG /*context*/) {
  if (!FSocket) throw ESocketConnectionError(kErrorReading);
  try {
    return Receive(waitForInput);
  } catch (...) {
    // Whatever failed, the bytes that follow can no longer be told apart.
    SetConnectedState(false);
    throw;
  }
}

// A frame already buffered counts as input, since the socket may have nothing more to report.
bool TSocketTransport::WaitForInput(std::int64_t timeoutMicros) {
  if (FAssembler.FrameReady()) return true;
  if (!FSocket) throw ESocketConnectionError(kErrorReading);
  return FSocket->WaitForData(timeoutMicros);
}

void TSocketTransport::Send(const std::uint8_t* frame, std::int64_t length) {
  std::int64_t sent = 0;
  while (sent < length && FSocket) {
    // SendBuf takes an int, so frames longer than INT_MAX go in INT_MAX-sized pieces.
    const int chunk = static_cast<int>(std::min<std::int64_t>(length - sent, INT_MAX));
    const int taken = FSocket->SendBuf(frame + sent, chunk);
    if (taken == 0) break;  // no longer connected: the rest is dropped
    // A full send buffer waits up to FSendStallLimit for room; FSendStalled marks the cause before
    // the error is raised.
    if (taken == net::TWinSocket::kWouldBlock) {
      if (!FSocket->WaitForWrite(FSendStallLimit)) {
        FSendStalled = true;
        throw ESocketConnectionError(text::Format(
            "Error writing to socket: the peer took nothing for %lld ms", StallMillis(FSendStallLimit)));
      }
      continue;
    }
    sent += taken;
  }
  // A frame cut short must not be followed by anything.
  if (sent < length) SetConnectedState(false);
}

com::LONG TSocketTransport::SendBlock(IDataBlock* block) {
  try {
    if (InterceptorAvailable()) FInterceptor->FilterOutgoing(block);
    const auto* frame = static_cast<const std::uint8_t*>(block->FrameMemory());
    // The frame is sent as header plus payload, read after the outgoing filter has run, so the
    // filtered sizes are used.
    const std::int64_t length = static_cast<std::int64_t>(block->HeaderSize()) + block->PayloadSize();
    Send(frame, length);
  } catch (...) {
    SetConnectedState(false);
    throw;
  }
  return 0;
}

// Creation is tried only once. After a failed attempt, every later call raises the error again, so
// no block passes unfiltered.
bool TSocketTransport::InterceptorAvailable() {
  if (FInterceptor) return true;
  if (FInterceptGUID.empty()) return false;
  if (!FInterceptorTried) {
    FInterceptorTried = true;
    FInterceptor = CreateInterceptor(FInterceptGUID);
    if (FInterceptor) return true;
  }
  // The port asks for its blocks to be filtered (compressed, sealed): carrying
  // them unfiltered instead would accept what the port is meant to refuse.
  throw ESocketConnectionError(text::Format(
      "The interceptor %s named for this port cannot be created: the connection is closed", FInterceptGUID.c_str()));
}

}  // namespace ss::protocol
