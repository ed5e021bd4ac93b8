/*
 * Raises the soft open-descriptor limit to the hard limit, ignoring any failure of getrlimit or
 * setrlimit.
 */
#include "platform/sys/ProcessLimits.h"

#include <sys/resource.h>

namespace ss::sys {

void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace ss::sys
