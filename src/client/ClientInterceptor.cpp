/*
 * Turns the class id text into a live interceptor. The text is parsed to a class id, an instance
 * is created in process or in a local server, and its IDataIntercept interface is requested. The
 * options interface is requested only when a key file is given, so a class without it still serves
 * a connection that sets no key.
 */
#include "client/ClientInterceptor.h"

#include "intercept/IInterceptOptions.h"
#include "platform/base/Errors.h"
#include "platform/comrt/Activation.h"
#include "platform/text/Text.h"

namespace ss::client {

using namespace com;

com::TComPtr<protocol::IDataIntercept> MakeClientInterceptor(const std::string& classIdText,
                                                             const std::string& keyFile) {
  const std::string named = "The data interceptor \"" + classIdText + "\"";
  CLSID classId{};
  const std::u16string text = text::Utf8ToUtf16(classIdText);
  if (FAILED(CLSIDFromString(text.c_str(), &classId))) throw EError(named + " names no registered class");
  IUnknown* raw = nullptr;
  const HRESULT created =
      CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IUnknown,
                       reinterpret_cast<void**>(&raw));
  if (FAILED(created)) throw EError(named + " cannot be created: " + SystemMessage(created));
  // Attach takes over the reference CoCreateInstance handed back, so the object is released when
  // its last pointer goes.
  const auto object = TComPtr<IUnknown>::Attach(raw);
  TComPtr<protocol::IDataIntercept> interceptor = object.QueryAs<protocol::IDataIntercept>(protocol::IID_IDataIntercept);
  if (!interceptor) throw EError(named + " is no data interceptor");
  if (!keyFile.empty()) {
    const auto options = object.QueryAs<intercept::IInterceptOptions>(intercept::IID_IInterceptOptions);
    if (!options) throw EError(named + " takes no key file");
    const HRESULT set = options->SetOption(intercept::kKeyFileOption, keyFile.c_str());
    if (FAILED(set)) throw EError(named + " refused its key file: " + SystemMessage(set));
  }
  return interceptor;
}

}  // namespace ss::client
