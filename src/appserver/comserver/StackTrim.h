// TrimThreadStack: gives the calling thread's stack pages below the frames
// in use back to the system. An object's thread goes deep once (attaching to
// the database runs the engine on it) and then idles for long: the pages that
// deep call touched would stay resident for the object's whole life. They are
// unused below the stack pointer, and come back as fresh zero pages when a
// later call goes deep again. The calling thread only.
#pragma once

#include <cstddef>

namespace ss::appserver {

// Bytes kept below the caller's frame, for the calls it makes next.
inline constexpr std::size_t kStackKeepBelow = 4 * 1024;

void TrimThreadStack() noexcept;

}  // namespace ss::appserver
