/*
 * Carries out a TCallback call through IDispatch. The member name is looked up to a dispatch id,
 * and the arguments are reversed into the parameter record. An exception the client reports comes
 * back as EOleException, carrying its description, source and help fields.
 */
#include "socketserver/kit/Callback.h"

#include <algorithm>

#include "platform/base/Errors.h"
#include "platform/com/OleAuto.h"
#include "platform/text/Text.h"

namespace ss::kit {

com::TVariant TCallback::Invoke(std::string_view member, com::WORD flags, std::vector<com::TVariant> args) const {
  if (!FObject) throw EError("No object to call back: the client passed none");
  std::u16string name = text::Utf8ToUtf16(member);
  com::LPOLESTR names[] = {name.data()};
  com::DISPID id = com::DISPID_UNKNOWN;
  // A name the object does not know fails here through OleCheck, before anything is invoked.
  OleCheck(FObject->GetIDsOfNames(com::IID_NULL, names, 1, 0, &id));
  // The parameter record lists the arguments last first.
  std::reverse(args.begin(), args.end());
  com::DISPID putId = com::DISPID_PROPERTYPUT;
  // An empty argument list passes a null array with a count of zero.
  com::DISPPARAMS params{args.empty() ? nullptr : args.data(), nullptr, static_cast<com::UINT>(args.size()), 0};
  // A property put must name its value DISPID_PROPERTYPUT, so the single named argument is added
  // for both put flags.
  if (flags & (com::DISPATCH_PROPERTYPUT | com::DISPATCH_PROPERTYPUTREF)) {
    params.rgdispidNamedArgs = &putId;
    params.cNamedArgs = 1;
  }
  com::TVariant result;
  com::EXCEPINFO exception{};
  const com::HRESULT hr = FObject->Invoke(id, com::IID_NULL, 0, flags, &params, &result, &exception, nullptr);
  if (hr == com::DISP_E_EXCEPTION) {
    auto text = [](com::BSTR s) { return s == nullptr ? std::string() : text::Utf16ToUtf8(std::u16string_view(s, com::SysStringLen(s))); };
    const std::string description = text(exception.bstrDescription);
    const std::string source = text(exception.bstrSource);
    const std::string helpFile = text(exception.bstrHelpFile);
    // The exception strings belong to the caller, so they are copied to UTF-8 first and freed
    // afterwards.
    com::SysFreeString(exception.bstrDescription);
    com::SysFreeString(exception.bstrSource);
    com::SysFreeString(exception.bstrHelpFile);
    // A client that leaves a success value in scode still yields a failure: E_FAIL.
    const com::HRESULT code = com::FAILED(exception.scode) ? exception.scode : com::E_FAIL;
    throw EOleException(description.empty() ? com::SystemMessage(code) : description, code, source, helpFile,
                        exception.dwHelpContext);
  }
  OleCheck(hr);
  return result;
}

}  // namespace ss::kit
