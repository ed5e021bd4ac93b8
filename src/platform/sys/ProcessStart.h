// When this process started, on the wall clock: what a server compares
// openings against so that nothing made before it ran is taken as new.
// Any thread.
#pragma once

#include <cstdint>

namespace ss::sys {

// Milliseconds since 1970 at which the process started (to the kernel's
// clock tick). Read once and kept; raises EError when the kernel does not
// tell.
std::int64_t ProcessStartMs();

}  // namespace ss::sys
