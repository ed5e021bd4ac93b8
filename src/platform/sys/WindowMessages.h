// Registered window messages: a message number agreed by name between the
// parts of the program that post and handle it (RegisterWindowMessage).
// Numbers come from 0xC100 to 0xFFFF, clear of the runtime's own task
// message; the same name (case of letters ignored) always gets the same
// number within the process. Any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace ss::sys {

// 0 when name is empty or the range is used up.
std::uint32_t RegisterWindowMessage(std::string_view name);

}  // namespace ss::sys
