/*
 * Serves one socket on the thread that calls Run. Run sets up the apartment and transport, builds
 * the interpreter on its own stack and publishes it in FInterpreter, then Serve waits for frames
 * or queued messages and passes each block to Handle. Sends go out through DeliverBlock into
 * FReplyLoop.
 */
#include "support/ServingLoop.h"

#include <poll.h>

#include <exception>

#include "platform/comrt/Apartment.h"
#include "platform/comrt/MessageQueue.h"

namespace ss::protocol::test {

TServingLoop::TServingLoop(net::TWinSocket& socket, TServeOptions options)
    : FSocket(socket),
      FOptions(std::move(options)),
      FReplyLoop([this](IDataBlock& request) { Handle(*FInterpreter, &request); }) {}

TServingLoop::~TServingLoop() = default;

com::HRESULT TServingLoop::QueryInterface(com::REFIID riid, void** ppvObject) {
  if (!ppvObject) return com::E_POINTER;
  if (riid == com::IID_IUnknown || riid == IID_ISendDataBlock) {
    *ppvObject = static_cast<ISendDataBlock*>(this);
    AddRef();
    return com::S_OK;
  }
  *ppvObject = nullptr;
  return com::E_NOINTERFACE;
}

std::string TServingLoop::EndReason() const {
  std::lock_guard lock(FLock);
  return FEndReason;
}

void TServingLoop::Run() {
  com::CoInitialize(nullptr);
  FTransport = TSocketTransport::Create();
  FTransport->SetSocket(&FSocket);
  FTransport->SetInterceptGUID(FOptions.InterceptGUID);
  std::string reason;
  try {
    TDataBlockInterpreter interpreter(com::TComPtr<ISendDataBlock>(this), FOptions.CheckValue);
    FInterpreter = &interpreter;
    if (FOptions.OnStart) FOptions.OnStart(interpreter);
    Serve(interpreter);
  } catch (const std::exception& e) {
    reason = e.what();
  }
  FInterpreter = nullptr;
  // Read before the transport is dropped, so a test can check the interceptor outcome after the
  // loop has ended.
  FInterceptorTried = FTransport->InterceptorTried();
  FHadInterceptor = FTransport->HasInterceptor();
  FTransport->SetConnectedState(false);
  FTransport = nullptr;
  if (FOptions.OnEnd) FOptions.OnEnd();
  com::CoUninitialize();
  std::lock_guard lock(FLock);
  // An error Serve already stored while running wins over one caught here. A loop that ended with
  // no error at all reports "ended".
  if (FEndReason.empty()) FEndReason = reason.empty() ? "ended" : reason;
}

void TServingLoop::Serve(TDataBlockInterpreter& interpreter) {
  pollfd ready[1] = {{FTransport->ReadyEvent(), POLLIN | POLLRDHUP, 0}};
  while (FTransport->IsConnected()) {
    // A frame already read, the socket, or the apartment's messages (calls
    // marshalled to objects living on this thread).
    const com::DWORD woken =
        FTransport->BlockBuffered() ? com::WAIT_OBJECT_0 : com::MsgWaitForMultipleObjects(ready, com::INFINITE);
    // WAIT_OBJECT_0 + 1 means the message queue woke the wait. Draining every queued message runs
    // the calls marshalled to this thread before the next wait.
    if (woken == com::WAIT_OBJECT_0 + 1) {
      com::MSG message;
      while (com::PeekMessage(&message, 0, 0, com::PM_REMOVE)) com::DispatchMessage(&message);
      continue;
    }
    if (woken != com::WAIT_OBJECT_0) break;
    try {
      com::TComPtr<IDataBlock> block = FTransport->ReceiveBlock(false, 0);
      if (block) Handle(interpreter, block.Get());
    } catch (const std::exception& e) {
      {
        std::lock_guard lock(FLock);
        FEndReason = e.what();
      }
      // Marking the transport disconnected is what ends the while loop after a failed read.
      FTransport->SetConnectedState(false);
    }
  }
}

void TServingLoop::Handle(TDataBlockInterpreter& interpreter, IDataBlock* block) {
  interpreter.HandleBlock(block);
  FTableSize = interpreter.ObjectTableSize();
  ++FBlocksHandled;
}

com::TComPtr<IDataBlock> TServingLoop::DeliverBlock(IDataBlock* block, bool awaitReply) {
  // Read out before the reply leaves, so a test that has the reply sees it.
  if (FInterpreter) FTableSize = FInterpreter->ObjectTableSize();
  return FReplyLoop.Deliver(*FTransport, block, awaitReply);
}

}  // namespace ss::protocol::test
