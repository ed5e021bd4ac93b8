// RestoreInProgress: the process-wide flag, 0 or 1, that the backup runner
// raises while it restores the site database. Every application-server
// object's connection watch reads it: at 1 it closes its connection, at 0 it
// opens it again. Written by the main thread, read by any thread; one
// aligned 32-bit value, so readers need no lock (a reader may see a change
// one tick late).
#pragma once

#include <atomic>
#include <cstdint>

namespace ss::appserver {

extern std::atomic<std::int32_t> RestoreInProgress;

}  // namespace ss::appserver
