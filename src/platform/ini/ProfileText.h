// TProfileText: the text of an initialisation file as lines, with the
// lookups and edits of the private-profile functions. Pure text work, no
// files; a value of the caller's, used by one thread.
//
// Bytes are taken as the given ANSI code page's text: section and key names
// are matched with ASCII letters folded to one case (never the second byte of
// a double-byte character), "[" ... "]" headers and "key=value" lines are
// read with surrounding blanks (space, tab) trimmed, lines starting with ";"
// are comments. Where a name occurs twice, the first one counts. Lines the
// edits do not touch are kept byte for byte, with their line ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ss::ini {

class TProfileText {
 public:
  TProfileText(std::string_view text, std::uint32_t codePage);

  // The value of key in section, blanks trimmed (quotes are left on), or
  // nullopt when there is no such key.
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;
  // Sets key in section to value: replaces the key's line, or adds the line
  // after the section's last non-blank line, or adds the section at the end.
  void Set(std::string_view section, std::string_view key, std::string_view value);
  bool RemoveKey(std::string_view section, std::string_view key);
  bool RemoveSection(std::string_view section);

  std::string Text() const;

 private:
  struct TLineInfo {
    enum { Other, Section, Key } Kind = Other;
    std::string_view Name;   // trimmed section or key name
    std::string_view Value;  // trimmed value of a key line
  };
  TLineInfo Inspect(std::size_t line) const;
  bool SameName(std::string_view a, std::string_view b) const;
  // Index of the first header of section, or npos; end of its lines in end.
  std::size_t FindSection(std::string_view section, std::size_t& end) const;
  std::size_t FindKey(std::size_t begin, std::size_t end, std::string_view key) const;
  std::string NewLine(std::string text) const;
  void Insert(std::size_t at, std::string line);

  std::uint32_t FCodePage;
  std::vector<std::string> FLines;  // without "\n"; a "\r" before it stays
  bool FFinalNewline = false;
  bool FCrLf = true;  // line end for new lines: the file's own, CR LF for a new file
};

// True when byte starts a two-byte character in codePage (936, 949, 950,
// 932); false for single-byte code pages.
bool IsLeadByte(std::uint32_t codePage, unsigned char byte);
// The length (<= limit) at which text can be cut without splitting a
// character of codePage.
std::size_t CutPoint(std::string_view text, std::size_t limit, std::uint32_t codePage);

}  // namespace ss::ini
