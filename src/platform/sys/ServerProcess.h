// How a serving program (sockhost, socketserver) sets up its process at
// start, in one place. Main thread, before other threads start.
//
// Standard input: the servers read nothing from it, but the database engine
// of the process does: a restore that meets the end of a cut backup asks
// there for the next part and waits. A server started from a terminal would
// hang its restore on that question; on /dev/null the engine reads end of
// file and the restore fails with its message.
#pragma once

namespace ss::sys {

// Points descriptor 0 at /dev/null (left as it is when /dev/null cannot be opened).
void DetachStandardInput();

// Buffers of at least this size are mapped on their own, so that the memory
// of a large reply (or a large packet) goes back to the system as soon as
// it is freed, whichever thread freed it.
inline constexpr int kOwnMappingBytes = 1024 * 1024;

// Maps every allocation of kOwnMappingBytes or more on its own (see above).
void MapLargeBuffersApart();

// Raises the descriptor limit, takes a UTF-8 character type for file names,
// detaches standard input, ignores SIGPIPE (a write to a closed connection
// fails with EPIPE instead of ending the process) and maps large buffers
// apart.
void PrepareServerProcess();

// Keeps the process's memory (the database password, session keys) out of
// core dumps and away from other processes of its user: no core file is
// written, and the process is not dumpable (/proc/<pid>/mem, ptrace and the
// environment are then root's alone). For the service mode.
void KeepOutOfCoreDumps();

}  // namespace ss::sys
