// TIniFile: one initialisation file read and written by section and key,
// through the private-profile functions (bytes in the ANSI code page). It
// keeps nothing open: every read and write goes to the file at once.
// Used by one thread at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ss::ini {

class TIniFile {
 public:
  // Bytes read back at most, with the terminating zero: 2047 bytes of value.
  static constexpr unsigned kReadBufferSize = 2048;

  explicit TIniFile(std::string fileName) : FFileName(std::move(fileName)) {}

  const std::string& FileName() const { return FFileName; }

  // The value, trimmed of blanks and one pair of quotes, or defaultValue.
  std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const;
  // Raises ss::EError "Unable to write to %s" (the file name) when refused.
  void WriteString(std::string_view section, std::string_view key, std::string_view value) const;
  void DeleteKey(std::string_view section, std::string_view key) const;
  void EraseSection(std::string_view section) const;

 private:
  void Write(std::string_view section, std::optional<std::string_view> key,
             std::optional<std::string_view> value) const;

  std::string FFileName;
};

}  // namespace ss::ini
