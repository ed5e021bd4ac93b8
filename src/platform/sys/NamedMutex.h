// Named mutexes: a process-wide lock that another process can ask for by
// name, used to keep a second copy of the program from running.
//
// A mutex named N is an exclusive flock on the lock file
// run/socketserver/N.lock under the machine root. The system releases it
// when the process ends (also when it crashes), so a stale file never blocks
// a new start. flock locks belong to one open file: a second CreateMutex of
// the same name, in this process or another, sees the first one's lock.
//
// Any thread; the handle belongs to its caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ss::sys {

inline constexpr std::uint32_t ERROR_SUCCESS = 0;
inline constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr std::uint32_t ERROR_INVALID_NAME = 123;
inline constexpr std::uint32_t ERROR_ALREADY_EXISTS = 183;

struct TMutexHandle {
  int Fd = -1;  // the open lock file while the mutex is held
  // ERROR_SUCCESS when this call created (and now owns) the mutex,
  // ERROR_ALREADY_EXISTS when another holder has it (Fd is then -1), any
  // other code when it could not be made at all.
  std::uint32_t LastError = ERROR_SUCCESS;
};

// Creates the mutex name with initial ownership by the caller. name must be
// a plain file name (no "/", not empty, at most 200 bytes), else
// ERROR_INVALID_NAME.
TMutexHandle CreateMutex(std::string_view name);
// Gives the mutex up (start-up never does: the process end releases it).
void CloseHandle(TMutexHandle& handle);
// The lock file of the mutex name.
std::string MutexLockPath(std::string_view name);

}  // namespace ss::sys
