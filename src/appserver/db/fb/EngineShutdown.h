// Ending the database engine of this process at its very end.
//
// The client library unloads the engine's plugins when it shuts the engine
// down, while a thread the engine started for a service request (a backup,
// a restore) may still be on its way out through the engine's code: its
// last instructions would run in unmapped memory. StopEngine therefore keeps
// every plugin library of the engine mapped for the rest of the process
// before it shuts the engine down; the
// process is ending anyway, so nothing is lost by not unmapping them.
//
// Call once, from the thread that ends the process, after every attachment
// of our own is closed.
#pragma once

namespace ss::appserver::fb {

// Shuts the engine down, waiting at most timeoutMs for its threads. Returns
// false when the engine could not be stopped in time.
bool StopEngine(unsigned timeoutMs);

}  // namespace ss::appserver::fb
