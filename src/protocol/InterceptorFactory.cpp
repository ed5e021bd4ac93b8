/*
 * Parses the UTF-8 class id text as UTF-16, creates the class in-process or as a local server
 * asking only for IUnknown, then queries for IDataIntercept; each failed step, and any exception,
 * gives null.
 */
#include "protocol/InterceptorFactory.h"

#include "platform/comrt/Activation.h"
#include "platform/text/Text.h"

namespace ss::protocol {

com::TComPtr<IDataIntercept> CreateInterceptor(const std::string& classIdText) noexcept {
  try {
    com::CLSID classId{};
    const std::u16string text = text::Utf8ToUtf16(classIdText);
    if (com::FAILED(com::CLSIDFromString(text.c_str(), &classId))) return nullptr;
    com::IUnknown* raw = nullptr;
    if (com::FAILED(com::CoCreateInstance(classId, nullptr, com::CLSCTX_INPROC_SERVER | com::CLSCTX_LOCAL_SERVER,
                                          com::IID_IUnknown, reinterpret_cast<void**>(&raw)))) {
      return nullptr;
    }
    // Attach takes over the reference CoCreateInstance returned, so it is released when the query
    // fails.
    auto object = com::TComPtr<com::IUnknown>::Attach(raw);
    return object.QueryAs<IDataIntercept>(IID_IDataIntercept);
  } catch (...) {
    // Whatever went wrong, the connection carries its blocks unchanged.
    return nullptr;
  }
}

}  // namespace ss::protocol
