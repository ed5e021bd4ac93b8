// The private-profile functions over initialisation files, in their byte
// (ANSI) form: section names, key names and values are bytes in the process's
// ANSI code page (text::AnsiCodePage()); the file name is a UTF-8 path.
//
// Reading opens and closes the file on every call; a missing or unreadable
// file reads as having no keys. Writing reads the file, changes the one line
// (or adds it, or the section), and replaces the file whole by a new file
// renamed over it, so the file is never left half written; the first write
// creates it (its folder must exist). All functions may be called from any
// thread; writes to one file from several threads or processes at once may
// lose one of them, as they may on the original platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ss::ini {

using DWORD = std::uint32_t;

// Copies the value of key in section, or defaultValue (less its trailing
// blanks) when there is none, into buffer of size bytes, zero-terminated.
// The value comes without surrounding blanks and without one pair of
// enclosing quotes (" or '). A value that does not fit is cut to size - 1
// bytes (never inside a double-byte character). Returns the number of bytes
// copied, without the zero.
DWORD GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view defaultValue,
                              char* buffer, DWORD size, const std::string& fileName);

// Sets key in section to value (written as given). With value nullopt the
// key is removed; with key nullopt the whole section is. Returns false with
// errno set when the file cannot be written: its folder is missing or not
// writable, the file is read-only (no write permission bits, or not writable
// for this process), or a name or the value holds a line break (EINVAL),
// which would change the file's other lines.
bool WritePrivateProfileString(std::string_view section, std::optional<std::string_view> key,
                               std::optional<std::string_view> value, const std::string& fileName);

}  // namespace ss::ini
