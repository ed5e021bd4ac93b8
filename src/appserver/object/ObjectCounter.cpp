/*
 * Counts live objects and, in automation mode, the server process's references, running the
 * last-release step when the count reaches zero.
 */
#include "appserver/object/ObjectCounter.h"

#include "platform/comrt/ClassTable.h"

namespace ss::appserver {

void TObjectCounter::Created() {
  FCount.fetch_add(1, std::memory_order_acq_rel);
  if (FAutomation) com::CoAddRefServerProcess();
}

void TObjectCounter::Destroyed() {
  bool last = FCount.fetch_sub(1, std::memory_order_acq_rel) == 1;
  if (FAutomation) last = com::CoReleaseServerProcess() == 0;
  if (last && FLastRelease) FLastRelease();
}

}  // namespace ss::appserver
