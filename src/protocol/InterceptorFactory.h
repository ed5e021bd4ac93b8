// The one attempt a transport makes to create its data interceptor: the class
// named by a class id text, created in-process or as a local server, asked for
// IDataIntercept. Any failure (malformed text, class not registered, interface
// not supported, an error raised on the way) gives null; the transport then
// closes the connection rather than carry its blocks unfiltered.
// Called on the connection thread, inside its apartment.
#pragma once

#include <string>

#include "platform/com/ComPtr.h"
#include "protocol/IDataIntercept.h"

namespace ss::protocol {

com::TComPtr<IDataIntercept> CreateInterceptor(const std::string& classIdText) noexcept;

}  // namespace ss::protocol
