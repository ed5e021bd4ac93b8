#include "dispatch/SocketDispatcherThread.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "platform/comrt/Apartment.h"
#include "platform/base/Errors.h"
#include "platform/base/ScopeGuard.h"
#include "platform/comrt/MessageQueue.h"
#include "platform/comrt/Synchronize.h"
#include "platform/text/Text.h"
#include "protocol/SocketTransport.h"

namespace ss::dispatch {

using com::TComPtr;
using protocol::IDataBlock;

namespace {

constexpr int kMinutesPerDay = 24 * 60;
constexpr std::int64_t kMicrosPerMinute = 60'000'000;

// The wait of a connection whose first frame is due in micros: the usual
// wait or the time until the deadline (rounded up), whichever is shorter.
com::DWORD FirstFrameWait(com::DWORD waitTime, std::int64_t micros) {
  const std::int64_t millis = (micros + 999) / 1000;
  if (waitTime != com::INFINITE && static_cast<std::int64_t>(waitTime) <= millis) return waitTime;
  return static_cast<com::DWORD>(std::min<std::int64_t>(millis, 0x7FFFFFFF));
}

}  // namespace

com::DATE EncodeIdleLimit(int timeoutMinutes) {
  if (timeoutMinutes < 0 || timeoutMinutes >= kMinutesPerDay) throw EError("Invalid argument to time encode");
  const int hours = timeoutMinutes / 60;
  const int minutes = timeoutMinutes % 60;
  return static_cast<com::DATE>(hours * 60 + minutes) / kMinutesPerDay;
}

TSocketDispatcherThread::TSocketDispatcherThread(TSocketDispatcher& dispatcher, net::TWinSocket* socket,
                                                 const TThreadSettings& settings)
    : TServerClientThread(dispatcher, socket),
      FDispatcher(dispatcher),
      FClock(dispatcher.Context().Clock),
      FInterceptorText(settings.InterceptGUID),
      FIdleLimit(EncodeIdleLimit(settings.TimeoutMinutes)),
      FTimeoutMinutes(settings.TimeoutMinutes),
      FIdleSpan(std::chrono::minutes(settings.TimeoutMinutes)),
      FRegisteredOnlyFlag(settings.RegisteredOnly) {
  FLastActivity = FClock->Now();
}

TSocketDispatcherThread::~TSocketDispatcherThread() = default;

// ---- ISendDataBlock ------------------------------------------------------------

com::HRESULT TSocketDispatcherThread::QueryInterface(com::REFIID riid, void** ppvObject) {
  if (!ppvObject) return com::E_POINTER;
  if (riid == com::IID_IUnknown || riid == protocol::IID_ISendDataBlock) {
    *ppvObject = static_cast<protocol::ISendDataBlock*>(this);
    AddRef();
    return com::S_OK;
  }
  *ppvObject = nullptr;
  return com::E_NOINTERFACE;
}

com::ULONG TSocketDispatcherThread::AddRef() { return static_cast<com::ULONG>(++FUseCount); }

com::ULONG TSocketDispatcherThread::Release() { return static_cast<com::ULONG>(--FUseCount); }

TComPtr<IDataBlock> TSocketDispatcherThread::DeliverBlock(IDataBlock* block, bool awaitReply) {
  if (!FConnTransport) throw ESocketConnectionError("The connection has ended");
  return FReplyLoop.Deliver(*FConnTransport, block, awaitReply);
}

TComPtr<IDataBlock> TSocketDispatcherThread::ReceiveAnswer(protocol::ITransport& transport) {
  if (FIdleLimit > 0 && !transport.BlockBuffered()) {
    // Waits in slices of the idle test's period, so the limit is measured
    // on the port's clock; the answer ends each slice at once.
    const IServingClock::TTick since = FClock->Now();
    pollfd ready{FReadyEvent, POLLIN | POLLRDHUP, 0};
    for (;;) {
      const int waited = ::poll(&ready, 1, static_cast<int>(FClock->IdleWaitMs()));
      if (waited > 0) break;
      if (waited < 0 && errno != EINTR) break;  // ReceiveBlock reports what is wrong
      if (IdleLongerThanLimit(since)) {
        // A late answer would be taken for a request: the connection ends.
        transport.SetConnectedState(false);
        throw ESocketConnectionError(
            text::Format("The client did not answer within the idle limit of %d minutes", FTimeoutMinutes));
      }
    }
  }
  return transport.ReceiveBlock(true, 0);
}

// ---- One connection --------------------------------------------------------------

TComPtr<protocol::ITransport> TSocketDispatcherThread::MakeTransport() {
  TComPtr<protocol::TSocketTransport> transport = protocol::TSocketTransport::Create();
  transport->SetSocket(ClientSocket());
  transport->SetInterceptGUID(FInterceptorText);
  // A frame that stops arriving part-way is waited for no longer than the
  // frame stall limit, nor than the idle limit when there is one.
  const TServingContext& context = FDispatcher.Context();
  std::int64_t frameStall = protocol::TSocketTransport::kNoStallLimit;
  if (context.FrameStallLimit.count() > 0) {
    frameStall = std::chrono::duration_cast<std::chrono::microseconds>(context.FrameStallLimit).count();
  }
  if (FIdleLimit > 0) {
    const std::int64_t idle = static_cast<std::int64_t>(FIdleLimit * kMinutesPerDay + 0.5) * kMicrosPerMinute;
    if (frameStall < 0 || idle < frameStall) frameStall = idle;
  }
  transport->SetStallLimit(frameStall);
  // Until the interceptor has seen a whole frame of the client, the frame
  // may be neither large nor late.
  if (!FInterceptorText.empty()) {
    transport->SetFirstFrameLimits(
        context.FirstFrameBytes > 0 ? context.FirstFrameBytes : protocol::TFrameAssembler::kNoPayloadLimit,
        context.FirstFrameLimit.count() > 0
            ? std::chrono::duration_cast<std::chrono::microseconds>(context.FirstFrameLimit).count()
            : protocol::TSocketTransport::kNoStallLimit);
  }
  // A client that stops taking its reply is given the reply stall limit,
  // with or without an idle limit.
  const std::chrono::milliseconds stall = context.ReplyStallLimit;
  transport->SetSendStallLimit(stall.count() > 0 ? std::chrono::duration_cast<std::chrono::microseconds>(stall).count()
                                                 : protocol::TSocketTransport::kNoStallLimit);
  return TComPtr<protocol::ITransport>(transport.Get());
}

std::unique_ptr<protocol::TDataBlockInterpreter> TSocketDispatcherThread::MakeInterpreter(
    const std::string& checkValue) {
  return std::make_unique<protocol::TDataBlockInterpreter>(TComPtr<protocol::ISendDataBlock>(this), checkValue);
}

void TSocketDispatcherThread::Announce(void (IConnectionConsole::*call)(TSocketDispatcherThread&)) {
  IConnectionConsole& console = *FDispatcher.Context().Console;
  if (console.RowsFromAnyThread()) {
    (console.*call)(*this);
  } else {
    com::Synchronize([this, &console, call] { (console.*call)(*this); });
  }
}

void TSocketDispatcherThread::ServeConnection() {
  com::CoInitialize(nullptr);
  std::exception_ptr failure;
  try {
    Announce(&IConnectionConsole::AddConnectionRow);
    ServeWithTransport();
  } catch (...) {
    failure = std::current_exception();
  }
  com::CoUninitialize();
  Announce(&IConnectionConsole::RemoveConnectionRow);
  if (failure) std::rethrow_exception(failure);
}

void TSocketDispatcherThread::ServeWithTransport() {
  // Read while the socket is open, for a report at the end.
  const std::string peer = PeerText();
  FConnTransport = MakeTransport();
  FSocketTransport = dynamic_cast<protocol::TSocketTransport*>(FConnTransport.Get());
  const base::TScopeGuard releaseTransport([this] {
    FSocketTransport = nullptr;
    FConnTransport = nullptr;
    FReadyEvent = -1;
  });

  FReadyEvent = FConnTransport->ReadyEvent();
  com::MSG message;
  com::PeekMessage(&message, com::WM_USER, com::WM_USER, com::PM_NOREMOVE);

  FConnInterpreter = MakeInterpreter(FRegisteredOnlyFlag ? kSocketsCheckValue : "");
  const base::TScopeGuard freeInterpreter([this] { FConnInterpreter.reset(); });
  FConnInterpreter->SetReplyBudget(FDispatcher.Context().ReplyBudget.get());
  // No object is made for a client that has gone: one that reset the
  // connection, or that hung up with more requests still unread behind this
  // one (a flood of creations sent without waiting for a reply), whether
  // those wait in the socket or already in the transport's buffer. A client
  // that sends its last request and then closes its sending side is still
  // answered.
  FConnInterpreter->SetPeerGoneTest([this] {
    pollfd peer{FReadyEvent, POLLRDHUP, 0};
    if (::poll(&peer, 1, 0) != 1) return false;
    if ((peer.revents & (POLLHUP | POLLERR)) != 0) return true;
    if ((peer.revents & POLLRDHUP) == 0) return false;
    if (FConnTransport->BlockBuffered()) return true;
    int unread = 0;
    return ::ioctl(FReadyEvent, FIONREAD, &unread) == 0 && unread > 0;
  });
  ServeBlocks();
  // The client's objects go with the interpreter right after this.
  if (FSocketTransport && FSocketTransport->SendStalled()) FDispatcher.ReplyStalled(peer);
  if (FSocketTransport && !FSocketTransport->ReceiveCutOff().empty()) {
    FDispatcher.ClientCutOff(peer, FSocketTransport->ReceiveCutOff());
  }
}

std::string TSocketDispatcherThread::PeerText() const {
  try {
    const net::TWinSocket* socket = ClientSocket();
    if (!socket) return "(gone)";
    return socket->RemoteAddress() + ":" + std::to_string(socket->RemotePort());
  } catch (const std::exception&) {
    return "(unknown)";
  }
}

void TSocketDispatcherThread::ServeBlocks() {
  const com::DWORD waitTime = FIdleLimit == 0 ? com::INFINITE : FClock->IdleWaitMs();
  pollfd ready{FReadyEvent, POLLIN | POLLRDHUP, 0};
  com::MSG message;
  // A client sends its first request as soon as it has connected, so the
  // first look at the socket is a read, not a wait: nothing lost when the
  // request is not there yet (the read returns at once), a wake-up saved
  // when it is.
  bool firstLook = true;
  while (!Terminated() && FConnTransport->IsConnected()) {
    try {
      // A frame the last read brought along is served without a wait.
      // Before the first frame of a client on a port with an interceptor, the
      // wait ends at that frame's deadline too; the receive then refuses.
      const std::int64_t firstFrameLeft = FSocketTransport ? FSocketTransport->FirstFrameMicrosLeft() : -1;
      const com::DWORD wait = firstFrameLeft >= 0 ? FirstFrameWait(waitTime, firstFrameLeft) : waitTime;
      const bool look = std::exchange(firstLook, false) || FConnTransport->BlockBuffered();
      // A connection waiting for its next request keeps no input buffer.
      if (!look && FSocketTransport) FSocketTransport->ReleaseIdleBuffer();
      const com::DWORD result =
          look ? com::WAIT_OBJECT_0 : com::MsgWaitForMultipleObjects(std::span<pollfd>(&ready, 1), wait);
      if (result == com::WAIT_OBJECT_0 || (result == com::WAIT_TIMEOUT && firstFrameLeft >= 0 &&
                                           FSocketTransport->FirstFrameMicrosLeft() == 0)) {
        protocol::WSAResetEvent(FReadyEvent);
        TComPtr<IDataBlock> block = FConnTransport->ReceiveBlock(false, 0);
        if (block) {
          FLastActivity = FClock->Now();
          FConnInterpreter->HandleBlock(block.Get());
          block = nullptr;
          FLastActivity = FClock->Now();
        }
      } else if (result == com::WAIT_OBJECT_0 + 1) {
        // Calls into this thread's apartment, and whatever else was posted.
        // Each message goes once it has run: a finished call must not keep
        // what it carried (objects among them) until the next message.
        while (com::PeekMessage(&message, 0, 0, com::PM_REMOVE)) {
          com::DispatchMessage(&message);
          message = com::MSG{};
        }
      } else if (result == com::WAIT_TIMEOUT) {
        if (FIdleLimit > 0 && IdleLongerThanLimit(FLastActivity)) FConnTransport->SetConnectedState(false);
      }
    } catch (...) {
      FConnTransport->SetConnectedState(false);
    }
  }
}

void TSocketDispatcherThread::ShowEscapedError(const std::string& message) noexcept {
  try {
    sys::IOperatorNotice& errors = *FDispatcher.Context().Errors;
    com::Synchronize([&errors, &message] { errors.ReportError(message); });
  } catch (const std::exception& e) {
    // No main thread to show it: standard error is all that is left.
    std::fprintf(stderr, "%s (%s)\n", message.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "%s\n", message.c_str());
  }
}

}  // namespace ss::dispatch
