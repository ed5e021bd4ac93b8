// The servers read nothing from standard input, but the database engine of
// the process does: a restore that meets the end of a cut backup asks there
// for the next part and waits. A server started from a terminal would hang
// its restore on that question; with standard input on /dev/null the engine
// reads end of file and the restore fails with its message. Main thread,
// before other threads start.
#pragma once

namespace ss::sys {

// Points descriptor 0 at /dev/null (left as it is when /dev/null cannot be opened).
void DetachStandardInput();

}  // namespace ss::sys
