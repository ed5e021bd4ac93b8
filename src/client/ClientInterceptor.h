// The data interceptor of a client connection: made by the client library
// itself from the class id its caller gave, so that it can be handed the
// caller's options (the key file) before its first block, and so that a
// class that cannot be made fails the connection instead of leaving it
// without the transformation the caller asked for.
//
// Called on the connecting thread, which must have initialised the object
// runtime (CoInitialize).
#pragma once

#include <string>

#include "platform/com/ComPtr.h"
#include "protocol/IDataIntercept.h"

namespace ss::client {

// The interceptor of class classIdText ("{…}" or a ProgID) with keyFile set
// (when not empty). Raises EError when the text names no class, the class
// cannot be created or is no interceptor, or it takes no key file.
com::TComPtr<protocol::IDataIntercept> MakeClientInterceptor(const std::string& classIdText,
                                                             const std::string& keyFile);

}  // namespace ss::client
