/*
 * Lets the server call plain C++ functions on a client object through IDispatch. Method stores
 * each function under its lower-case name, and GetIDsOfNames maps a name to its position plus one.
 * Invoke maps that id back to the function, copies the arguments into first-first order and runs
 * it. It then writes any changed by-reference arguments back into the caller's record.
 */
#include "client/ClientObject.h"

#include <exception>
#include <new>

#include "platform/comrt/ErrorInfo.h"
#include "platform/base/Errors.h"
#include "platform/text/Text.h"
#include "protocol/CopyToReference.h"

namespace ss::client {

using namespace com;

namespace {

std::string LowerCase(std::string_view name) {
  std::string lower(name);
  // Only ASCII letters are lowered, so names that differ in any other letter do not match.
  for (char& c : lower) c = text::AsciiLower(c);
  return lower;
}


}  // namespace

TVariant& TCallArgs::operator[](std::size_t i) {
  if (i >= FValues.size()) {
    // With two arguments, args[2] reports "The call has 2 arguments, not 3".
    throw EError(text::Format("The call has %d arguments, not %d", static_cast<int>(FValues.size()),
                              static_cast<int>(i + 1)));
  }
  return FValues[i];
}

TClientObject& TClientObject::Method(std::string_view name, TClientMethod method) {
  std::string lower = LowerCase(name);
  for (const TEntry& entry : FMethods) {
    if (entry.Name == lower) return *this;
  }
  FMethods.push_back({std::move(lower), std::move(method)});
  return *this;
}

HRESULT TClientObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (count == 0) return S_OK;
  if (!names || !ids) return E_POINTER;
  // The first name is the method's; any others would name its parameters,
  // which these methods do not have.
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  if (!names[0]) return DISP_E_UNKNOWNNAME;
  const std::string wanted = LowerCase(text::Utf16ToUtf8(names[0]));
  for (std::size_t i = 0; i < FMethods.size(); ++i) {
    if (FMethods[i].Name == wanted) ids[0] = static_cast<DISPID>(i + 1);
  }
  // A request that also gives parameter names is refused even when the method exists, although
  // ids[0] then holds its id.
  return ids[0] == DISPID_UNKNOWN || count > 1 ? DISP_E_UNKNOWNNAME : S_OK;
}

HRESULT TClientObject::Invoke(DISPID dispId, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                              EXCEPINFO* exception, UINT* argError) {
  if (dispId < 1 || static_cast<std::size_t>(dispId) > FMethods.size()) return DISP_E_MEMBERNOTFOUND;
  const DISPPARAMS none{};
  // A null parameter record counts as a call with no arguments.
  const DISPPARAMS& record = params ? *params : none;
  if (record.cArgs > 0 && !record.rgvarg) return E_INVALIDARG;
  // Only a property write names an argument: its value.
  if (record.cNamedArgs > 1 ||
      (record.cNamedArgs == 1 && (!record.rgdispidNamedArgs || record.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT))) {
    return DISP_E_NONAMEDARGS;
  }
  try {
    // The record holds the last argument first.
    std::vector<TVariant> values(record.cArgs);
    for (UINT i = 0; i < record.cArgs; ++i) {
      // rgvarg[0] is the last argument, so with three arguments it lands in values[2]. The one
      // named argument of a property write therefore becomes the last argument. VariantCopyInd
      // also follows references, so the function sees plain values.
      const HRESULT hr = VariantCopyInd(&values[record.cArgs - 1 - i], &record.rgvarg[i]);
      if (FAILED(hr)) {
        if (argError) *argError = i;
        return hr;
      }
    }
    TCallArgs args(std::move(values), flags);
    TVariant answer = FMethods[static_cast<std::size_t>(dispId - 1)].Function(args);
    for (UINT i = 0; i < record.cArgs; ++i) {
      if (!(record.rgvarg[i].vt & VT_BYREF)) continue;
      try {
        // Each by-reference argument gets back the function's value through the caller's
        // reference. A value that cannot take the reference's type answers a type mismatch, naming
        // that argument.
        protocol::CopyToReference(args.FValues[record.cArgs - 1 - i], record.rgvarg[i]);
      } catch (const EVariantError&) {
        if (argError) *argError = i;
        return DISP_E_TYPEMISMATCH;
      }
    }
    if (result) {
      VariantClear(result);
      *result = answer.Detach();
    }
    return S_OK;
  } catch (const std::bad_alloc&) {
    return InvokeFailure(EError("Out of memory"), exception);
  } catch (const std::exception& e) {
    return InvokeFailure(e, exception);
  } catch (...) {
    return InvokeFailure(EError("Exception of unknown type"), exception);
  }
}

TComPtr<IDispatch> MakeClientObject(std::initializer_list<std::pair<std::string_view, TClientMethod>> methods) {
  TComPtr<TClientObject> object = MakeComObject<TClientObject>();
  for (const auto& [name, method] : methods) object->Method(name, method);
  return TComPtr<IDispatch>(object.Get());
}

}  // namespace ss::client
