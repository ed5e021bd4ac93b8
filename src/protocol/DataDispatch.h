// TDataDispatch: the server's stand-in for an object that lives in the peer.
// A peer that sends one of its own objects as a value (an object reference,
// type word 9) is seen here as a TDataDispatch: an IDispatch whose name
// lookups and invokes become requests to the peer on the same connection,
// answered while the connection waits for the reply (see docs/protocol.md,
// "Calls into the client").
//
// Made only by the interpreter's MakeProxy, one per object reference read;
// the proxy registers itself in that interpreter's proxy list and leaves it
// when it goes. Its last release tells the peer (a release request, never
// answered). When the interpreter goes first (the connection ended), it
// detaches the proxy: from then on the calls answer RPC_E_DISCONNECTED and
// the last release sends nothing.
//
// Reference counted (interlocked); the interpreter does not own it. It lives
// in its connection thread's apartment and runs there only: other threads
// reach it through the object runtime's marshalling, whose calls arrive as
// messages the connection thread serves. Calls made directly from another
// thread answer RPC_E_WRONG_THREAD; the last release must come on the
// connection thread (the marshalling gives exported references back there).
#pragma once

#include "platform/comrt/ComObject.h"
#include "platform/com/OleAuto.h"
#include "platform/comrt/UntypedDispatch.h"

namespace ss::protocol {

class TCustomDataBlockInterpreter;

class TDataDispatch final : public com::TComObject<com::TUntypedDispatch> {
 public:
  // Registers the proxy with interpreter (which must outlive it or detach it).
  TDataDispatch(TCustomDataBlockInterpreter& interpreter, com::LONG remoteId);

  // The id under which the peer keeps the object.
  com::LONG RemoteId() const noexcept { return FRemoteId; }
  // False once the interpreter has detached the proxy.
  bool Attached() const noexcept { return FInterpreter != nullptr; }
  // Called by the interpreter that goes first: the proxy no longer calls it.
  void Detach() noexcept { FInterpreter = nullptr; }

  // IDispatch. No type information: a count of 0 and E_NOTIMPL.
  // One name only (E_NOTIMPL, with nothing sent, for any other count).
  com::HRESULT GetIDsOfNames(com::REFIID riid, com::LPOLESTR* names, com::UINT count, com::LCID locale,
                             com::DISPID* ids) override;
  // A failure of the request (the connection, a value that does not
  // convert, an error block from the peer) answers DISP_E_EXCEPTION with its
  // message in the exception record when the caller supplied one, else the
  // failure's code with the message as error information.
  com::HRESULT Invoke(com::DISPID dispId, com::REFIID riid, com::LCID locale, com::WORD flags,
                      com::DISPPARAMS* params, com::VARIANT* result, com::EXCEPINFO* exception,
                      com::UINT* argError) override;

 private:
  ~TDataDispatch() override;
  // The interpreter to call, or null with the HRESULT to answer instead.
  TCustomDataBlockInterpreter* CallableInterpreter(com::HRESULT& refusal) const noexcept;

  com::LONG FRemoteId;
  TCustomDataBlockInterpreter* FInterpreter;  // not counted; null once detached
  com::DWORD FThreadId;                       // the connection thread
};

}  // namespace ss::protocol
