/*
 * Carries the client's requests to the server over one socket transport and answers the server's
 * own requests while it waits for replies. Each public request takes the recursive lock and checks
 * the connection. It then encodes its values with a codec bound to the interpreter and goes
 * through Exchange and DeliverBlock, where the interceptor filters the block and the reply loop
 * sends it and waits. An exception during delivery or serving records the first reason and closes
 * the session, while error replies and wrong actions are raised after delivery and leave it open.
 * The interpreter is dropped only once the transport is gone and no wait is in progress.
 */
#include "client/Session.h"

#include <cstring>

#include "client/ClientInterceptor.h"
#include "client/ClientInterpreter.h"
#include "client/ServerError.h"
#include "platform/base/Errors.h"
#include "platform/com/VarTypes.h"
#include "platform/text/Text.h"
#include "protocol/DataBlock.h"
#include "protocol/DataBlockInterpreter.h"
#include "protocol/ValueCodec.h"
#include "protocol/WireFormat.h"

namespace ss::client {

using namespace com;
using protocol::IDataBlock;
using protocol::TDataBlock;
using protocol::TValueCodec;

namespace {

constexpr const char* kClosed = "The connection to the server is closed";

// Stores a value the server sent back for a by-reference argument where the
// argument's record points.
void CopyToReference(TVariant& value, VARIANT& record) {
  // Records that are not by reference keep their value; the server's value is simply discarded.
  if (!(record.vt & VT_BYREF)) return;
  // The old variant is cleared first so that what it owned is freed before the new value is moved
  // in.
  if (record.vt == (VT_VARIANT | VT_BYREF)) {
    VariantClear(record.pvarVal);
    *record.pvarVal = value.Detach();
    return;
  }
  const auto target = static_cast<VARTYPE>(record.vt & ~VT_BYREF);
  // An array must match the target type exactly; the old array is destroyed and ownership of the
  // new one moves into the record, so VT_EMPTY stops the temporary from freeing it.
  if (target & VT_ARRAY) {
    if (value.vt != target) RaiseConversionError(DISP_E_TYPEMISMATCH, value.vt, target);
    SafeArrayDestroy(*record.pparray);
    *record.pparray = value.parray;
    value.vt = VT_EMPTY;
    return;
  }
  switch (target) {
    // The string is converted, the old one freed, and the new BSTR's ownership passes to the
    // record.
    case VT_BSTR: {
      TVariant text = value.ChangeType(VT_BSTR);
      SysFreeString(*record.pbstrVal);
      *record.pbstrVal = text.bstrVal;
      text.vt = VT_EMPTY;
      return;
    }
    // The reference held by value moves into the record after the old interface is released.
    case VT_DISPATCH:
      if (value.vt != VT_DISPATCH) RaiseConversionError(DISP_E_TYPEMISMATCH, value.vt, target);
      if (*record.ppdispVal) (*record.ppdispVal)->Release();
      *record.ppdispVal = value.pdispVal;
      value.vt = VT_EMPTY;
      return;
    default: {
      // The storage the reference points at (an array's element size would
      // be 0 for VT_INT and VT_UINT, which are no array elements).
      const UINT size = detail::ScalarSize(target);
      // Anything wider than the 8-byte llVal member, or of size 0, is refused before copying.
      if (size == 0 || size > sizeof(value.llVal)) RaiseConversionError(DISP_E_BADVARTYPE, value.vt, target);
      TVariant converted = value.ChangeType(target);
      // Copies from the start of the variant union, where every scalar is stored: a size of 2
      // copies the first two bytes.
      std::memcpy(record.byref, &converted.llVal, size);
      return;
    }
  }
}

}  // namespace

std::shared_ptr<TClientSession> TClientSession::Open(const std::string& host, std::uint16_t port,
                                                     std::chrono::milliseconds replyTimeout,
                                                     const std::string& interceptGUID, const std::string& keyFile) {
  // Built with new because the constructor is private, so make_shared cannot reach it.
  std::shared_ptr<TClientSession> session(new TClientSession());
  session->FReplyTimeout = replyTimeout;
  // Made before connecting: an interceptor that cannot be had fails at once.
  if (!interceptGUID.empty()) session->FInterceptor = MakeClientInterceptor(interceptGUID, keyFile);
  auto transport = protocol::TSocketTransport::Create();
  transport->SetHost(host);
  transport->SetPort(port);
  transport->SetConnectedState(true);
  // Non-blocking from here on, so that every wait is bounded by the limit.
  transport->ReadyEvent();
  // Only a positive time-out sets a stall limit: 1500 ms becomes 1500000 microseconds.
  if (replyTimeout.count() > 0) {
    transport->SetStallLimit(std::chrono::duration_cast<std::chrono::microseconds>(replyTimeout).count());
  }
  session->FTransport = std::move(transport);
  // The interpreter is made only after the session is owned by a shared_ptr, so weak_from_this
  // yields a live reference.
  session->FInterpreter = std::make_unique<TClientInterpreter>(*session, session->weak_from_this());
  return session;
}

// The reply loop serves server requests that arrive during a wait and receives each block through
// ReceiveWithin.
TClientSession::TClientSession()
    : FReplyLoop([this](IDataBlock& request) { ServePeerRequest(request); },
                 [this](protocol::ITransport&) { return ReceiveWithin(); }) {}

TClientSession::~TClientSession() { Close(); }

// Only IUnknown and ISendDataBlock are answered; the no-op AddRef and Release leave lifetime to
// the shared pointers.
HRESULT TClientSession::QueryInterface(REFIID riid, void** ppvObject) {
  if (!ppvObject) return E_POINTER;
  if (riid == IID_IUnknown || riid == protocol::IID_ISendDataBlock) {
    *ppvObject = static_cast<protocol::ISendDataBlock*>(this);
    return S_OK;
  }
  *ppvObject = nullptr;
  return E_NOINTERFACE;
}

bool TClientSession::Connected() {
  std::lock_guard lock(FLock);
  return FTransport && FTransport->IsConnected();
}

void TClientSession::Close() {
  std::lock_guard lock(FLock);
  if (FTransport) FTransport->SetConnectedState(false);
  FTransport = nullptr;
  // When Close runs inside a wait, the interpreter survives until DeliverBlock or ServeRequests
  // reaches DropInterpreterWhenIdle at depth zero.
  DropInterpreterWhenIdle();
}

void TClientSession::DropInterpreterWhenIdle() {
  // The interpreter may be on the stack below a wait (serving a request of
  // the server); it goes when the outermost wait has ended.
  if (FReplyLoop.Depth() > 0 || FTransport) return;
  // The client's own objects the server still held go with it.
  std::unique_ptr<TClientInterpreter> interpreter = std::move(FInterpreter);
  // FInterpreter is already null while the interpreter is destroyed, so a session call made
  // meanwhile is refused by RequireConnected.
  interpreter.reset();
}

void TClientSession::RequireConnected() {
  if (FTransport && FTransport->IsConnected() && FInterpreter) return;
  // The first recorded failure is appended, for example "The connection to the server is closed:
  // No reply from the server within 5000 ms".
  throw ESocketConnectionError(FCloseReason.empty() ? std::string(kClosed) : std::string(kClosed) + ": " + FCloseReason);
}

TComPtr<IDataBlock> TClientSession::ReceiveWithin() {
  // Only a positive time-out waits for input first; a zero time-out goes straight to ReceiveBlock.
  if (FReplyTimeout.count() > 0) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(FReplyTimeout).count();
    if (!FTransport->WaitForInput(micros)) {
      throw ESocketConnectionError(
          text::Format("No reply from the server within %lld ms", static_cast<long long>(FReplyTimeout.count())));
    }
  }
  TComPtr<IDataBlock> block;
  try {
    block = FTransport->ReceiveBlock(true, 0);
  } catch (const ESocketConnectionError& e) {
    // A server whose interceptor refuses ours closes at our first block.
    if (!FInterceptor || FReceivedAny) throw;
    throw ESocketConnectionError(std::string(e.what()) +
                                 " (the server closed the connection at the first block: does its port use the same "
                                 "data interceptor, and the same key?)");
  }
  // A null block counts as a failed read.
  if (!block) throw ESocketConnectionError("Error reading from socket");
  FReceivedAny = true;
  // Incoming blocks are decoded before anything reads their action word or values.
  if (FInterceptor) Filter(true, *block);
  return block;
}

TComPtr<IDataBlock> TClientSession::DeliverBlock(IDataBlock* block, bool awaitReply) {
  std::lock_guard lock(FLock);
  RequireConnected();
  // Refused before anything is sent: the connection stays in step.
  FReplyLoop.CheckNesting(awaitReply);
  try {
    // Outgoing blocks are encoded by the interceptor before the reply loop sends them.
    if (FInterceptor) Filter(false, *block);
    TComPtr<IDataBlock> reply = FReplyLoop.Deliver(*FTransport, block, awaitReply);
    // A close made while a nested server request ran takes effect here, once the outermost wait
    // has ended.
    DropInterpreterWhenIdle();
    return reply;
  } catch (const std::exception& e) {
    // Requests and replies can no longer be paired: the connection ends.
    if (FCloseReason.empty()) FCloseReason = e.what();
    Close();
    throw;
  }
}

void TClientSession::Filter(bool incoming, IDataBlock& block) {
  try {
    if (incoming) {
      FInterceptor->FilterIncoming(&block);
    } else {
      FInterceptor->FilterOutgoing(&block);
    }
  } catch (const std::exception& e) {
    // The interceptor's own error classes are its library's: the connection's failure is ours.
    throw ESocketConnectionError(e.what());
  }
}

void TClientSession::ServePeerRequest(IDataBlock& request) {
  // The interpreter sends its reply back through this session's DeliverBlock.
  FInterpreter->HandleBlock(&request);
  // What the request ran may have closed the connection.
  RequireConnected();
}

int TClientSession::ServeRequests(std::chrono::milliseconds within) {
  std::lock_guard lock(FLock);
  RequireConnected();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(within).count();
  int served = 0;
  try {
    {
      // A wait of its own: the requests it serves may nest requests of ours.
      const protocol::TReplyLoop::TLevel level(FReplyLoop);
      // Each wait allows `within` again, so serving may last longer than `within` while requests
      // keep arriving.
      while (FTransport->WaitForInput(micros)) {
        TComPtr<IDataBlock> received = ReceiveWithin();
        // A reply here means requests and replies are out of step, and the throw closes the
        // connection.
        if (protocol::TReplyLoop::IsReply(received->GetActionWord())) {
          throw EError("The server sent a reply to no request");
        }
        ServePeerRequest(*received);
        ++served;
      }
    }
    // Runs after the level has been left, so a close made while serving can drop the interpreter.
    DropInterpreterWhenIdle();
    return served;
  } catch (const std::exception& e) {
    if (FCloseReason.empty()) FCloseReason = e.what();
    Close();
    throw;
  }
}

TComPtr<IDataBlock> TClientSession::Exchange(IDataBlock& request, LONG action) {
  request.SetActionWord(protocol::CallMarker | action);
  TComPtr<IDataBlock> reply = DeliverBlock(&request, true);
  // The mask strips the call marker and keeps only the action.
  const LONG answered = reply->GetActionWord() & protocol::kActionMask;
  // Both this raise and the one below happen after DeliverBlock has returned, so neither closes
  // the connection.
  if (answered == protocol::ActionError) {
    TVariant message;
    TValueCodec(*FInterpreter).ReadValue(*reply, message);
    throw EServerError(message.ToUtf8());
  }
  if (answered != action) {
    throw EError(text::Format("The server answered a request of action %d with a reply of action %d",
                              static_cast<int>(action), static_cast<int>(answered)));
  }
  return reply;
}

TVariant TClientSession::Create(const std::u16string& name) {
  std::lock_guard lock(FLock);
  RequireConnected();
  TValueCodec codec(*FInterpreter);
  TComPtr<IDataBlock> request = TDataBlock::Create();
  codec.WriteValue(TVariant(std::u16string_view(name)), *request);
  TComPtr<IDataBlock> reply = Exchange(*request, protocol::ActionCreate);
  TVariant object;
  codec.ReadValue(*reply, object);
  // A create reply must hold a non-null dispatch object.
  if (object.vt != VT_DISPATCH || !object.pdispVal) throw EError("The server's reply to a create request holds no object");
  return object;
}

HRESULT TClientSession::LookupName(LONG id, const std::u16string& name, DISPID& dispId) {
  std::lock_guard lock(FLock);
  RequireConnected();
  TValueCodec codec(*FInterpreter);
  TComPtr<IDataBlock> request = TDataBlock::Create();
  // The request carries the object id, then the name.
  codec.WriteValue(TVariant(id), *request);
  codec.WriteValue(TVariant(std::u16string_view(name)), *request);
  TComPtr<IDataBlock> reply = Exchange(*request, protocol::ActionLookupName);
  TVariant value;
  codec.ReadValue(*reply, value);
  // The dispatch id follows only when the server answered S_OK.
  const HRESULT hr = value.ToInt();
  if (hr == S_OK) {
    codec.ReadValue(*reply, value);
    dispId = value.ToInt();
  }
  return hr;
}

TInvokeOutcome TClientSession::Invoke(LONG id, DISPID dispId, WORD flags, const DISPPARAMS& params, VARIANT* result) {
  std::lock_guard lock(FLock);
  RequireConnected();
  TValueCodec codec(*FInterpreter);
  TComPtr<IDataBlock> request = TDataBlock::Create();
  // The request carries id, dispatch id and flags, then whether a result is wanted and the
  // argument counts.
  for (LONG value : {id, static_cast<LONG>(dispId), static_cast<LONG>(flags)}) codec.WriteValue(TVariant(value), *request);
  codec.WriteValue(TVariant(result != nullptr), *request);
  codec.WriteValue(TVariant(static_cast<LONG>(params.cArgs)), *request);
  codec.WriteValue(TVariant(static_cast<LONG>(params.cNamedArgs)), *request);
  // Named-argument ids precede the arguments, which are sent in rgvarg order.
  for (UINT i = 0; i < params.cNamedArgs; ++i) codec.WriteValue(TVariant(params.rgdispidNamedArgs[i]), *request);
  for (UINT i = 0; i < params.cArgs; ++i) codec.WriteValue(params.rgvarg[i], *request);
  TComPtr<IDataBlock> reply = Exchange(*request, protocol::ActionInvoke);

  TInvokeOutcome outcome;
  TVariant value;
  codec.ReadValue(*reply, value);
  outcome.Result = value.ToInt();
  // Scode and description are present only for DISP_E_EXCEPTION.
  if (outcome.Result == DISP_E_EXCEPTION) {
    codec.ReadValue(*reply, value);
    outcome.Scode = value.ToInt();
    codec.ReadValue(*reply, value);
    outcome.Description = value.ToU16String();
  }
  // A value is read for every by-reference argument whatever the result, in the order the
  // arguments were sent.
  for (UINT i = 0; i < params.cArgs; ++i) {
    if (!(params.rgvarg[i].vt & VT_BYREF)) continue;
    codec.ReadValue(*reply, value);
    CopyToReference(value, params.rgvarg[i]);
  }
  if (result) {
    codec.ReadValue(*reply, value);
    // The caller's old result is cleared before the new one replaces it.
    VariantClear(result);
    *result = value.Detach();
  }
  return outcome;
}

void TClientSession::Release(LONG id) noexcept {
  try {
    std::lock_guard lock(FLock);
    // These checks stand in for RequireConnected, so a closed session returns quietly instead of
    // raising.
    if (!FTransport || !FTransport->IsConnected() || !FInterpreter) return;
    TComPtr<IDataBlock> request = TDataBlock::Create();
    TValueCodec(*FInterpreter).WriteValue(TVariant(id), *request);
    request->SetActionWord(protocol::CallMarker | protocol::ActionRelease);
    // No reply is awaited; a delivery failure closes the session and is then swallowed below.
    DeliverBlock(request.Get(), false);
  } catch (...) {
    // A release that cannot be sent has nothing left to release.
  }
}

TVariant TClientSession::ServerList(LONG action) {
  std::lock_guard lock(FLock);
  RequireConnected();
  // The list requests carry no values; the action alone selects the list.
  TComPtr<IDataBlock> request = TDataBlock::Create();
  TComPtr<IDataBlock> reply = Exchange(*request, action);
  TVariant list;
  TValueCodec(*FInterpreter).ReadValue(*reply, list);
  return list;
}

}  // namespace ss::client
