// The name of the account the process runs as, as the service configuration
// names accounts: the effective user's login name, with root read as
// "SYSTEM" (the account of the local system). Any thread.
#pragma once

#include <string>

namespace ss::sys {

inline constexpr const char* kLocalSystemAccount = "SYSTEM";

// "" when the effective user has no entry in the user database.
std::string GetUserName();

}  // namespace ss::sys
