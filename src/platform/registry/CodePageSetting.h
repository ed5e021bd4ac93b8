// The machine's ANSI code page, as the registry records it.
#pragma once

#include <cstdint>

namespace ss::registry {

// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Nls\CodePage, value
// "ACP" (text). 936 when the value is missing, not an integer text, not a
// positive number, of another type, or names a code page this system cannot
// convert. Start-up hands the result to text::SetAnsiCodePage. Any thread.
std::uint32_t ReadAnsiCodePage();

inline constexpr std::uint32_t kDefaultAnsiCodePage = 936;
inline constexpr const char* kCodePageKey = "\\SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage";

}  // namespace ss::registry
