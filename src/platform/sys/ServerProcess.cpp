#include "platform/sys/ServerProcess.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/base/Fd.h"
#include "platform/sys/FileNameEncoding.h"
#include "platform/sys/ProcessLimits.h"

namespace ss::sys {

void DetachStandardInput() {
  base::TFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null.Valid()) return;
  if (null.Get() == STDIN_FILENO) {
    null.Release();  // 0 was closed: /dev/null took its place
    return;
  }
  ::dup2(null.Get(), STDIN_FILENO);
}

void MapLargeBuffersApart() {
  // A fixed threshold also keeps the C library from raising it after the
  // first large buffer is freed, which would put the next ones in heaps
  // that keep their memory.
  ::mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
}

void PrepareServerProcess() {
  RaiseDescriptorLimit();
  UseUtf8FileNames();
  DetachStandardInput();
  ::signal(SIGPIPE, SIG_IGN);
  MapLargeBuffersApart();
}

void KeepOutOfCoreDumps() {
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace ss::sys
