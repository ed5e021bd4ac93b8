// TCallback: an object the client passed to a method (VT_DISPATCH), kept by
// the server class to call back into the client.
//
//   void TOrderBook::Match(ss::kit::TCallback listener) {
//     listener.Call("OnTrade", price, quantity);   // runs in the client
//   }
//
// Each call travels to the client over the connection the object was passed
// on, and the method waits for the answer; meanwhile the client may call
// this server's objects again (calls nest to any depth the connection
// allows). A failing call raises EOleException (the client's exception
// record) or EOleSysError (another failure code); left uncaught it fails the
// server method with the same text.
//
// Copies share one counted reference. Call it only from the method calls of
// the object that received it (the thread of the client's connection); it
// fails once that client has gone.
#pragma once

#include <string_view>
#include <vector>

#include "platform/com/ComPtr.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

namespace ss::kit {

class TCallback {
 public:
  TCallback() = default;
  explicit TCallback(com::IDispatch* object) : FObject(object) {}

  explicit operator bool() const noexcept { return static_cast<bool>(FObject); }
  com::IDispatch* Object() const noexcept { return FObject.Get(); }

  // Calls a method by name with arguments of the types Values.h lists
  // (first argument first) and returns its result.
  template <class... TArgs>
  com::TVariant Call(std::string_view method, const TArgs&... args) const;
  // The same with the arguments as values, and invoke flags
  // (DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT).
  com::TVariant Invoke(std::string_view member, com::WORD flags, std::vector<com::TVariant> args) const;

 private:
  com::TComPtr<com::IDispatch> FObject;
};

}  // namespace ss::kit
