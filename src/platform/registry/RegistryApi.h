// The machine registry: the hives HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT,
// each kept in one text file under the machine root ($SOCKETSERVER_SYSROOT,
// default "/"): var/lib/socketserver/registry/<hive>.reg.
//
// The functions follow the platform's registry calls: they return a Windows
// error code (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND, ...) and never throw. Key
// and value names are UTF-8 text, matched without regard to the case of ASCII
// letters and kept in the case they were created with; key paths separate
// names with "\". Value data are bytes; string values hold UTF-8 text and its
// terminating zero, which counts in the data size.
//
// Every change is written to disk before the call returns, by replacing the
// hive file whole under an exclusive lock shared with other processes. A hive
// changed on disk by another process is read again on the next call.
// A hive file that cannot be read or parsed is never overwritten: its keys
// read as missing, changes fail with ERROR_BADDB, and HiveError tells which
// file and line are at fault.
//
// Threads: every function may be called from any thread. A handle returned by
// RegOpenKeyEx or RegCreateKeyEx belongs to its caller, who closes it once
// with RegCloseKey; it may be used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ss::registry {

using BYTE = std::uint8_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using REGSAM = DWORD;

// An open key. The two predefined roots are fixed values; other handles come
// from RegOpenKeyEx and RegCreateKeyEx. HKEY{} is no key; a closed or unknown
// handle is refused with ERROR_INVALID_HANDLE.
enum class HKEY : std::uintptr_t {};

inline constexpr HKEY HKEY_CLASSES_ROOT = HKEY{0x80000000};
inline constexpr HKEY HKEY_LOCAL_MACHINE = HKEY{0x80000002};

// Error codes.
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_INVALID_DATA = 13;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_NO_MORE_ITEMS = 259;
inline constexpr LONG ERROR_BADDB = 1009;
inline constexpr LONG ERROR_CANTWRITE = 1013;
inline constexpr LONG ERROR_KEY_DELETED = 1018;
inline constexpr LONG ERROR_LOCK_FAILED = 167;

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;

// Access rights asked for when a key is opened.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Dispositions reported by RegCreateKeyEx.
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Longest key name (one path element) and value name, in bytes.
inline constexpr std::size_t kMaxKeyNameLength = 255;
inline constexpr std::size_t kMaxValueNameLength = 16383;
// Deepest key below a hive root.
inline constexpr std::size_t kMaxKeyDepth = 512;

// Opens subKey below key ("" opens key itself again). ERROR_FILE_NOT_FOUND
// when it does not exist.
LONG RegOpenKeyEx(HKEY key, std::string_view subKey, REGSAM access, HKEY* result);
// Opens subKey below key, creating it and any missing keys on its path.
// disposition (optional) tells whether the key was made or existed.
LONG RegCreateKeyEx(HKEY key, std::string_view subKey, REGSAM access, HKEY* result,
                    DWORD* disposition = nullptr);
// Releases a handle; the predefined roots need no closing.
LONG RegCloseKey(HKEY key);

// The name of the index-th subkey in the order of names compared without
// regard to case; ERROR_NO_MORE_ITEMS past the last one.
LONG RegEnumKeyEx(HKEY key, DWORD index, std::string* name);
// The index-th value (in the order values were created): its name and,
// optionally, type and data.
LONG RegEnumValue(HKEY key, DWORD index, std::string* name, DWORD* type = nullptr,
                  std::string* data = nullptr);
// Numbers of subkeys and values (either pointer may be null).
LONG RegQueryInfoKey(HKEY key, DWORD* subKeys, DWORD* values);

// Reads a value ("" is the key's default value). type and data may be null.
// *dataSize holds the buffer's size on entry and the value's size on return;
// a buffer too small gives ERROR_MORE_DATA (the buffer's content is then
// undefined). With data null, only the size is reported.
LONG RegQueryValueEx(HKEY key, std::string_view valueName, DWORD* type, BYTE* data, DWORD* dataSize);
// Reads a whole value into a string of bytes.
LONG RegQueryValueBytes(HKEY key, std::string_view valueName, DWORD* type, std::string* data);
// The default value of subKey below key as text (cut at its first zero). An
// existing key without a default value reads as "" with ERROR_SUCCESS; a
// default value that is not a string gives ERROR_INVALID_DATA.
LONG RegQueryValue(HKEY key, std::string_view subKey, std::string* value);

// Creates or replaces a value. For REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ the
// caller includes the terminating zero(s) in data and dataSize.
LONG RegSetValueEx(HKEY key, std::string_view valueName, DWORD type, const BYTE* data, DWORD dataSize);
// Convenience: a REG_SZ value holding text and its terminating zero.
LONG RegSetStringValue(HKEY key, std::string_view valueName, std::string_view text);
LONG RegDeleteValue(HKEY key, std::string_view valueName);
// Deletes subKey below key ("" deletes key itself). A key that still has
// subkeys is refused with ERROR_ACCESS_DENIED; the hive roots cannot go.
LONG RegDeleteKey(HKEY key, std::string_view subKey);

// The file behind a predefined root for the current machine root, and the
// reason that file could not be read on the last look ("" when it was fine:
// "<file>:<line>: <what>"), for the operator's attention.
std::string HiveFilePath(HKEY root);
std::string HiveError(HKEY root);

}  // namespace ss::registry
