// Where the service manager's files live under the machine root
// ($SOCKETSERVER_SYSROOT, default "/"), and a reader for systemd unit files.
// Stateless; any thread may call.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/service/ServiceTypes.h"

namespace ss::service {

// The unit folder etc/systemd/system under the machine root.
std::string UnitFolder();
// etc/systemd/system/<name>.service under the machine root.
std::string UnitPath(const std::string& serviceName);
// The unit systemd loads for the service: the first regular file
// "<name>.service" along UnitSearchFolders (a package ships its unit in
// lib/systemd/system; the install switch writes etc/systemd/system). Empty
// when there is none or the name is no valid service name.
std::string InstalledUnitPath(const std::string& serviceName);
// etc/systemd/system/multi-user.target.wants/<name>.service under the machine root.
std::string WantsLinkPath(const std::string& serviceName);

// A service name usable as a unit name: letters, digits and ":-_.\@", at most
// 256 characters, not "." or "..".
bool IsValidServiceName(const std::string& serviceName);

// One "Key=Value" line of a unit, with the section it stands in.
struct TUnitEntry {
  std::string Section;
  std::string Key;
  std::string Value;
};

struct TUnitFile {
  std::vector<TUnitEntry> Entries;
};

// Parses unit text: [Section] headers, Key=Value lines (blanks around both
// trimmed), '#' and ';' comments, lines continued with a trailing backslash.
TUnitFile ParseUnit(const std::string& text);
// The unit at path; std::nullopt when it does not exist or cannot be read.
std::optional<TUnitFile> ReadUnit(const std::string& path);
// The value last assigned to key in section ("" when none, or when the last
// assignment is empty, which resets it).
std::string UnitValue(const TUnitFile& unit, const std::string& section, const std::string& key);
// Unit values. Specifiers ('%') and, in commands, variables ('$') are
// doubled so systemd reads them literally; a word holding blanks, quotes or
// backslashes is quoted with C-style escapes. Control characters cannot be
// written at all (HasControlCharacter tells).
bool HasControlCharacter(const std::string& value);
std::string EscapeUnitText(const std::string& text);
std::string UnescapeUnitText(const std::string& value);
std::string EscapeCommandWord(const std::string& word, bool doubleVariables = true);
// The command line of ExecStart= as written by EscapeCommandWord (first word
// unquoted, specifiers and variables undoubled), the rest kept.
std::string UnescapeCommand(const std::string& value);

// The folders the system manager reads units from under the machine root,
// the one that wins first: etc/systemd/system.control, run/systemd/
// system.control, run/systemd/transient, etc/systemd/system, run/systemd/
// system, usr/local/lib/systemd/system, usr/lib/systemd/system,
// lib/systemd/system.
std::vector<std::string> UnitSearchFolders();

// The unit "<name>.service" as the system manager merges it: the file
// InstalledUnitPath names, then its drop-ins, the "*.conf" files
// of "<name>.service.d/" and of "service.d/" in every search folder, a
// file name found in an earlier folder hiding the same name in later ones,
// applied in the lexical order of their file names (so a later assignment
// wins, an empty one resets). std::nullopt when no folder holds the unit.
std::optional<TUnitFile> ReadMergedUnit(const std::string& serviceName);

// Whether the unit is enabled for boot (its multi-user.target.wants link exists).
bool IsEnabledForBoot(const std::string& serviceName);

}  // namespace ss::service
