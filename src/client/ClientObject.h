// TClientObject: an object of the client, made from functions, that the
// server can call back once the client has passed it as an argument.
//
//   int shown = 0;
//   auto progress = ss::client::MakeClientObject({
//       {"Progress", [&](ss::client::TCallArgs& args) {
//          shown = args[0].ToInt();
//          return ss::com::TVariant();
//        }},
//   });
//   layer.Call("Subscribe", {progress});
//
// Each method is a function of the call's arguments (first argument first)
// returning the result. Names are matched without regard to case; a method
// answers a method call and a property read alike, and a property write with
// the new value as its last argument. An argument passed by reference may be
// changed through args[i]: the caller receives the new value. An exception
// the function raises answers DISP_E_EXCEPTION with its message (and the code
// of an EOleSysError).
//
// Reference counted (interlocked). Add every method before handing the
// object out; after that it may be called from any thread, and each function
// runs on the thread that calls it (for the server's calls, the thread whose
// request is waiting on the connection, so a function may itself make
// requests on the connection).
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/comrt/ComObject.h"
#include "platform/com/OleAuto.h"
#include "platform/com/Variant.h"
#include "platform/comrt/UntypedDispatch.h"

namespace ss::client {

// The arguments of one call, first argument first.
class TCallArgs {
 public:
  TCallArgs(std::vector<com::TVariant> values, com::WORD flags) : FValues(std::move(values)), FFlags(flags) {}

  std::size_t Count() const noexcept { return FValues.size(); }
  // Raises EError when there is no argument i.
  com::TVariant& operator[](std::size_t i);
  // DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT, ...
  com::WORD Flags() const noexcept { return FFlags; }

 private:
  friend class TClientObject;
  std::vector<com::TVariant> FValues;
  com::WORD FFlags;
};

using TClientMethod = std::function<com::TVariant(TCallArgs& args)>;

class TClientObject final : public com::TComObject<com::TUntypedDispatch> {
 public:
  TClientObject() = default;

  // Adds a method (dispatch ids 1, 2, ... in the order added); returns the
  // object for the next one. A name added twice keeps the first.
  TClientObject& Method(std::string_view name, TClientMethod method);

  com::HRESULT GetIDsOfNames(com::REFIID riid, com::LPOLESTR* names, com::UINT count, com::LCID locale,
                             com::DISPID* ids) override;
  com::HRESULT Invoke(com::DISPID dispId, com::REFIID riid, com::LCID locale, com::WORD flags,
                      com::DISPPARAMS* params, com::VARIANT* result, com::EXCEPINFO* exception,
                      com::UINT* argError) override;

 private:
  ~TClientObject() override = default;

  struct TEntry {
    std::string Name;  // lower case
    TClientMethod Function;
  };
  std::vector<TEntry> FMethods;
};

// A new TClientObject with these methods, as an IDispatch to pass.
com::TComPtr<com::IDispatch> MakeClientObject(
    std::initializer_list<std::pair<std::string_view, TClientMethod>> methods);

}  // namespace ss::client
