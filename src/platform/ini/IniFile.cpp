/*
 * Each TIniFile member forwards to the private-profile functions with the stored file name.
 * Writes, key deletes and section erases all go through Write, which turns a refused write into an
 * EError.
 */
#include "platform/ini/IniFile.h"

#include "platform/base/Errors.h"
#include "platform/ini/PrivateProfile.h"
#include "platform/text/Text.h"

namespace ss::ini {

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const {
  char buffer[kReadBufferSize];
  // The value arrives cut to kReadBufferSize - 1 bytes and zero-terminated; length excludes the
  // zero, so it is the string's size.
  const DWORD length = GetPrivateProfileString(section, key, defaultValue, buffer, sizeof buffer, FFileName);
  return std::string(buffer, length);
}

void TIniFile::Write(std::string_view section, std::optional<std::string_view> key,
                     std::optional<std::string_view> value) const {
  if (!WritePrivateProfileString(section, key, value, FFileName))
    throw EError(text::Format("Unable to write to %s", FFileName.c_str()));
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) const {
  Write(section, key, value);
}

void TIniFile::DeleteKey(std::string_view section, std::string_view key) const { Write(section, key, std::nullopt); }

void TIniFile::EraseSection(std::string_view section) const { Write(section, std::nullopt, std::nullopt); }

}  // namespace ss::ini
