// File names on this system are UTF-8 bytes. A library that passes them
// through the C library's character conversions (the database engine's
// client does, for every database and backup path) needs a UTF-8 character
// type in the locale, or a name outside ASCII is refused. Main thread, before
// other threads start.
#pragma once

namespace ss::sys {

// Takes the locale's character type from the environment when that is UTF-8,
// else C.UTF-8; the locale's other categories stay as they are.
void UseUtf8FileNames();

}  // namespace ss::sys
