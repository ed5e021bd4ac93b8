/*
 * Points descriptor 0 at /dev/null. When descriptor 0 was closed, open already returns 0 and that
 * descriptor is kept.
 */
#include "platform/sys/StandardInput.h"

#include <fcntl.h>
#include <unistd.h>

namespace ss::sys {

void DetachStandardInput() {
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0) return;
  if (null != STDIN_FILENO) {
    ::dup2(null, STDIN_FILENO);
    ::close(null);
  }
}

}  // namespace ss::sys
