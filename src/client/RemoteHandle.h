// TRemoteHandle: the client's handle for an object that lives in the server,
// known there by an id of the connection's object table. It is an IDispatch
// whose calls become requests on the connection, so it can stand wherever an
// object is expected; its last release sends the release request.
//
// It holds only a weak reference to its session: once the connection has
// gone, its calls fail with RPC_E_DISCONNECTED and its release sends nothing.
// Reference counted (interlocked); calls follow the session's rule (one
// request at a time, any thread).
#pragma once

#include <memory>

#include "platform/comrt/ComObject.h"
#include "platform/comrt/UntypedDispatch.h"

namespace ss::client {

class TClientSession;

// {6E1C2A10-51B3-4C8E-9D21-3A7F0010C001}: answered only by TRemoteHandle, so
// the library can tell its own handles from other objects.
inline constexpr com::IID IID_TRemoteHandle{0x6E1C2A10, 0x51B3, 0x4C8E, {0x9D, 0x21, 0x3A, 0x7F, 0x00, 0x10, 0xC0, 0x01}};

class TRemoteHandle final : public com::TComObject<com::TUntypedDispatch> {
 public:
  TRemoteHandle(std::weak_ptr<TClientSession> session, com::LONG id);

  com::LONG Id() const noexcept { return FId; }
  const std::weak_ptr<TClientSession>& Session() const noexcept { return FSession; }
  // The handle behind an interface pointer, or null when it is not one.
  static TRemoteHandle* From(com::IUnknown* object) noexcept;

  // One name only (E_NOTIMPL for more).
  com::HRESULT GetIDsOfNames(com::REFIID riid, com::LPOLESTR* names, com::UINT count, com::LCID locale,
                             com::DISPID* ids) override;
  com::HRESULT Invoke(com::DISPID id, com::REFIID riid, com::LCID locale, com::WORD flags, com::DISPPARAMS* params,
                      com::VARIANT* result, com::EXCEPINFO* exception, com::UINT* argError) override;

 protected:
  void* QueryExtraInterface(com::REFIID riid) override;

 private:
  ~TRemoteHandle() override;

  std::weak_ptr<TClientSession> FSession;
  com::LONG FId;
};

}  // namespace ss::client
