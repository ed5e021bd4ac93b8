/*
 * Maps the effective user id to its login name, with root mapped to the system account and any
 * failed lookup to empty.
 */
#include "platform/sys/UserName.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace ss::sys {

std::string GetUserName() {
  const uid_t uid = ::geteuid();
  if (uid == 0) return kLocalSystemAccount;
  // An entry whose strings do not fit in this buffer makes getpwuid_r fail (ERANGE), so the result
  // is empty.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
  return found->pw_name;
}

}  // namespace ss::sys
