// The name clients create the application server by, and the server
// registers it under: one constant for the server, its clients, the tools and
// the tests. Header only.
#pragma once

namespace ss::protocol {

// Type library name "." class name.
inline constexpr const char* kAppServerProgId = "pBrelSrvr.operationLayer";
inline constexpr const char16_t* kAppServerProgIdW = u"pBrelSrvr.operationLayer";

}  // namespace ss::protocol
