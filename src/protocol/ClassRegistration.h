// Reading a class's registration under HKEY_CLASSES_ROOT\CLSID\{class id}: the
// registered-for-socket-access test and the scan behind the server list.
// Registry failures read as "not there"; nothing here raises for them. Any
// thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/com/ComTypes.h"

namespace ss::protocol {

// Longest registration value the test reads, in bytes with its terminating
// zero; a longer value reads as empty.
inline constexpr std::size_t kMaxRegistrationValue = 256;

// The string value `name` of the class's key; "" when the key or the value is
// missing, the value is not a string or it is longer than
// kMaxRegistrationValue. Kept in the class cache (com::TClassCache) until the
// registry changes.
std::string ReadClassRegistrationValue(const com::CLSID& classId, std::string_view name);

// The class id key names below HKEY_CLASSES_ROOT\CLSID that the server list
// offers: registered for the check value when it is not empty (the class
// key's value of that name reads "1", as registration writes it, or the
// default value of a subkey of that name does, as older registrations have
// it), not a control, and holding the subkeys "ProgID", "TypeLib", "Version"
// and "Corvane Fennock". Empty when the CLSID key cannot be opened. The names are as
// stored; the caller parses them.
std::vector<std::string> ScanServerClassKeys(const std::string& checkValue);

}  // namespace ss::protocol
