// Calling an object through IDispatch as the interpreter does: the member's
// dispatch id looked up by name, positional arguments in declaration order
// (reversed into the parameter record), the result and the exception record
// kept.
#pragma once

#include <string>
#include <vector>

#include "platform/com/OleAuto.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"
#include "platform/text/Text.h"

namespace ss::appserver::testing {

struct TCallResult {
  com::HRESULT Hr = com::S_OK;
  com::TVariant Value;
  com::EXCEPINFO Excep{};

  TCallResult() = default;
  TCallResult(const TCallResult&) = delete;
  TCallResult& operator=(const TCallResult&) = delete;
  TCallResult(TCallResult&& other) noexcept : Hr(other.Hr), Value(std::move(other.Value)), Excep(other.Excep) {
    other.Excep = com::EXCEPINFO{};
  }
  ~TCallResult() {
    com::SysFreeString(Excep.bstrSource);
    com::SysFreeString(Excep.bstrDescription);
    com::SysFreeString(Excep.bstrHelpFile);
  }
  static std::string Text(com::BSTR text) {
    return text == nullptr ? std::string() : text::Utf16ToUtf8(std::u16string_view(text, com::SysStringLen(text)));
  }
  std::string Description() const { return Text(Excep.bstrDescription); }
  std::string Source() const { return Text(Excep.bstrSource); }
  // A boolean result as "true"/"false", anything else as its type.
  std::string AsBoolText() const {
    if (Value.vt != com::VT_BOOL) return "type " + std::to_string(Value.vt);
    return Value.boolVal ? "true" : "false";
  }
};

inline com::DISPID DispIdOf(com::IDispatch* object, const std::u16string& name) {
  std::u16string copy = name;
  com::LPOLESTR names[] = {copy.data()};
  com::DISPID id = com::DISPID_UNKNOWN;
  const com::HRESULT hr = object->GetIDsOfNames(com::IID_NULL, names, 1, 0x409, &id);
  return com::SUCCEEDED(hr) ? id : com::DISPID_UNKNOWN;
}

inline TCallResult Invoke(com::IDispatch* object, com::DISPID id, std::vector<com::TVariant> args = {}) {
  TCallResult result;
  std::vector<com::VARIANT> reversed(args.rbegin(), args.rend());
  com::DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<com::UINT>(reversed.size()),
                         0};
  com::UINT argErr = 0;
  result.Hr = object->Invoke(id, com::IID_NULL, 0x409, com::DISPATCH_METHOD, &params, &result.Value, &result.Excep,
                             &argErr);
  return result;  // args still own the values the record pointed at
}

inline TCallResult Invoke(com::IDispatch* object, const std::u16string& name, std::vector<com::TVariant> args = {}) {
  return Invoke(object, DispIdOf(object, name), std::move(args));
}

// Calls the slot operation `name` with SQL text.
inline TCallResult RunSql(com::IDispatch* object, const std::u16string& name, const std::u16string& sql) {
  std::vector<com::TVariant> args;
  args.emplace_back(std::u16string_view(sql));
  return Invoke(object, name, std::move(args));
}

}  // namespace ss::appserver::testing
