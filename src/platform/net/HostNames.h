// The reverse lookup that shows client host names (the connection list).
#pragma once

#include <string>

namespace ss::net {

// The name the system's resolver gives a dotted IPv4 or IPv6 address; empty
// when it gives none or the text is no address. Blocks while the resolver
// works. Any thread.
std::string LookupHostName(const std::string& address);

}  // namespace ss::net
