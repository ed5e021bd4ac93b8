// The reverse lookup the connection list shows host names with.
#pragma once

#include <string>

namespace ss::console {

// The name the system's resolver gives a dotted IPv4 or IPv6 address; empty
// when it gives none or the text is no address. Blocks while the resolver
// works. Any thread.
std::string LookupHostName(const std::string& address);

}  // namespace ss::console
