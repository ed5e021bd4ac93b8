// Limits of the process that a server raises at start. Main thread, before
// other threads start.
#pragma once

namespace ss::sys {

// Each connection needs descriptors of its own: raises the soft limit of
// open descriptors to the hard limit (nothing when that fails).
void RaiseDescriptorLimit();

}  // namespace ss::sys
