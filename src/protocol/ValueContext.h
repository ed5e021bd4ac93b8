// IValueContext: what the value codec needs from the interpreter that owns
// it, and nothing more. Writing an object reference admits the object to
// the connection's object table; reading one makes a proxy for the peer's
// object. Implemented by the interpreter (and by test doubles); called on
// the connection thread only.
#pragma once

#include "platform/com/ComPtr.h"
#include "platform/com/OleAuto.h"

namespace ss::protocol {

class IValueContext {
 public:
  // Stores the object (a VT_DISPATCH value) in the object table under a new
  // id and returns that id. Every call admits again, under a new id.
  virtual com::LONG AdmitObject(const com::VARIANT& value) = 0;
  // A new proxy for the object the peer keeps under `id`, or null when this
  // context cannot make proxies (the decoder then refuses the value).
  virtual com::TComPtr<com::IDispatch> MakeProxy(com::LONG id) = 0;

 protected:
  ~IValueContext() = default;
};

}  // namespace ss::protocol
