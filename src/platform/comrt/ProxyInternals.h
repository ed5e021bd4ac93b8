// What the runtime's proxies share: the private identity through which they
// recognise each other, and a call carried into another apartment that
// brings the callee's error record back. Internal to the runtime.
#pragma once

#include <memory>

#include "platform/comrt/CallTask.h"
#include "platform/comrt/ErrorInfo.h"
#include "platform/comrt/Proxy.h"

namespace ss::com {

// Private identity through which our proxies recognise each other.
// {6F1D2A3B-5C84-4E0B-9A61-0D7E3C2B9F14}
inline constexpr IID IID_TProxyIdentity{0x6F1D2A3B, 0x5C84, 0x4E0B, {0x9A, 0x61, 0x0D, 0x7E, 0x3C, 0x2B, 0x9F, 0x14}};

// Gives the interface of a proxy's identity without a count (answered only
// by our proxies, which stay alive while the caller holds the object).
class IProxyIdentity {
 public:
  virtual const std::shared_ptr<TExportRef>& Target() const noexcept = 0;

 protected:
  ~IProxyIdentity() = default;
};

// A call that carries the callee's error record back.
class TRemoteCall : public TCallTask {
 public:
  HRESULT Result = S_OK;
  bool HasErrorRecord = false;
  TErrorRecord ErrorRecord;

 protected:
  // Callee side, after the call: keep its record when it failed.
  void KeepErrorRecord() {
    HasErrorRecord = FAILED(Result) && TakeErrorRecord(ErrorRecord);
  }

 public:
  // Caller side: put the callee's record in the caller's slot.
  void DeliverErrorRecord() const {
    if (HasErrorRecord) SetErrorRecord(ErrorRecord);
  }
};

// Posts call to the apartment of ref and waits. False when the call never
// ran because the apartment has ended or ended before running it (the
// caller then answers RPC_E_DISCONNECTED).
inline bool CallInto(const TExportRef& ref, const std::shared_ptr<TRemoteCall>& call) {
  if (!ref.Owner()->Post(call)) return false;
  if (!call->WaitServing()) return false;
  call->DeliverErrorRecord();
  return true;
}

}  // namespace ss::com
