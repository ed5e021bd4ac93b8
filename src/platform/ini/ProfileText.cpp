/*
 * Splits an initialisation file's text into lines once, then answers lookups and applies edits by
 * rescanning them. Inspect classifies one line, FindSection and FindKey scan with SameName's case
 * folding, and Set, RemoveKey and RemoveSection change FLines before Text joins them.
 * FFinalNewline and FCrLf keep the file's line-end style for new and untouched lines.
 */
#include "platform/ini/ProfileText.h"

#include "platform/base/Strings.h"
#include "platform/text/Text.h"

namespace ss::ini {
namespace {

constexpr std::size_t npos = std::string::npos;

using base::IsBlank;
using base::Trim;

}  // namespace

bool IsLeadByte(std::uint32_t codePage, unsigned char byte) {
  switch (codePage) {
    case 936: case 949: case 950: return byte >= 0x81 && byte <= 0xFE;
    case 932: return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    default: return false;
  }
}

std::size_t CutPoint(std::string_view text, std::size_t limit, std::uint32_t codePage) {
  if (text.size() <= limit) return text.size();
  // Steps back over continuation bytes: in "a\xC3\xA9" with limit 2, text[2] is the tail of the
  // pair, so the cut moves back to 1 and only "a" is kept.
  if (codePage == 65001) {  // UTF-8: never end inside a sequence
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
  }
  std::size_t i = 0;
  while (i < limit) {
    // A lead byte in the last position counts as one byte. In code page 932 with bytes 41 82 A0
    // and limit 2, i reaches 1, the pair would end at 3, so 1 is returned.
    const std::size_t width = IsLeadByte(codePage, static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
    if (i + width > limit) break;
    i += width;
  }
  return i;
}

TProfileText::TProfileText(std::string_view text, std::uint32_t codePage) : FCodePage(codePage) {
  if (text.empty()) return;
  // The final newline is removed before splitting so it makes no empty last line; Text puts it
  // back.
  FFinalNewline = text.back() == '\n';
  if (FFinalNewline) text.remove_suffix(1);
  for (;;) {
    const std::size_t cut = text.find('\n');
    FLines.emplace_back(text.substr(0, cut));
    if (cut == npos) break;
    text.remove_prefix(cut + 1);
  }
  // The first line's ending sets the style: "a\r\nb" gives CR LF, "a\nb" gives LF.
  FCrLf = !FLines.front().empty() && FLines.front().back() == '\r';
  if (FLines.size() == 1 && !FFinalNewline) FCrLf = true;  // one line, no line end: the platform's default
}

bool TProfileText::SameName(std::string_view a, std::string_view b) const {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (IsLeadByte(FCodePage, static_cast<unsigned char>(a[i])) && i + 1 < a.size()) {
      // The lengths already match, so b[i + 1] is in range whenever a[i + 1] is.
      if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;  // the second byte is never folded
      ++i;
    } else if (text::AsciiLower(a[i]) != text::AsciiLower(b[i])) {
      return false;
    }
  }
  return true;
}

TProfileText::TLineInfo TProfileText::Inspect(std::size_t line) const {
  TLineInfo info;
  const std::string_view text = Trim(FLines[line]);
  // Blank lines and comments are Other: lookups skip them, and they stay inside the surrounding
  // section.
  if (text.empty() || text.front() == ';') return info;
  if (text.front() == '[') {
    // The first "]" that is a character of its own (not a double-byte tail).
    for (std::size_t i = 1; i < text.size(); ++i) {
      if (IsLeadByte(FCodePage, static_cast<unsigned char>(text[i]))) {
        // Skipping the trail byte keeps a ']' that is half of a double-byte character from closing
        // the header.
        ++i;
      } else if (text[i] == ']') {
        info.Kind = TLineInfo::Section;
        info.Name = Trim(text.substr(1, i - 1));
        return info;
      }
    }
    return info;
  }
  // The first '=' splits the line: "a=b=c" has key a and value b=c.
  const std::size_t equals = text.find('=');
  if (equals == npos) return info;
  info.Kind = TLineInfo::Key;
  info.Name = Trim(text.substr(0, equals));
  info.Value = Trim(text.substr(equals + 1));
  return info;
}

std::size_t TProfileText::FindSection(std::string_view section, std::size_t& end) const {
  section = Trim(section);
  for (std::size_t i = 0; i < FLines.size(); ++i) {
    const TLineInfo info = Inspect(i);
    if (info.Kind != TLineInfo::Section || !SameName(info.Name, section)) continue;
    // end is the next header, or the line count, so [header + 1, end) holds the section's lines.
    end = i + 1;
    while (end < FLines.size() && Inspect(end).Kind != TLineInfo::Section) ++end;
    return i;
  }
  return npos;
}

std::size_t TProfileText::FindKey(std::size_t begin, std::size_t end, std::string_view key) const {
  key = Trim(key);
  for (std::size_t i = begin; i < end; ++i) {
    const TLineInfo info = Inspect(i);
    if (info.Kind == TLineInfo::Key && SameName(info.Name, key)) return i;
  }
  return npos;
}

std::optional<std::string> TProfileText::Find(std::string_view section, std::string_view key) const {
  std::size_t end = 0;
  const std::size_t header = FindSection(section, end);
  if (header == npos) return std::nullopt;
  const std::size_t line = FindKey(header + 1, end, key);
  if (line == npos) return std::nullopt;
  return std::string(Inspect(line).Value);
}

std::string TProfileText::NewLine(std::string text) const {
  if (FCrLf) text.push_back('\r');
  return text;
}

void TProfileText::Set(std::string_view section, std::string_view key, std::string_view value) {
  std::size_t end = 0;
  const std::size_t header = FindSection(section, end);
  const std::string entry = std::string(Trim(key)) + "=" + std::string(value);
  if (header == npos) {
    Insert(FLines.size(), NewLine("[" + std::string(Trim(section)) + "]"));
    Insert(FLines.size(), NewLine(entry));
    return;
  }
  if (const std::size_t line = FindKey(header + 1, end, key); line != npos) {
    // The key keeps the spelling it has in the file.
    FLines[line] = NewLine(std::string(Inspect(line).Name) + "=" + std::string(value));
    return;
  }
  std::size_t at = end;
  while (at > header + 1 && Trim(FLines[at - 1]).empty()) --at;
  Insert(at, NewLine(entry));
}

void TProfileText::Insert(std::size_t at, std::string line) {
  if (at == FLines.size()) {
    // The old last line gets its line end before a line follows it.
    if (!FFinalNewline && FCrLf && !FLines.empty() && (FLines.back().empty() || FLines.back().back() != '\r'))
      FLines.back().push_back('\r');
    // The file now ends in a line end, and the new line's own '\r' comes from NewLine.
    FFinalNewline = true;
  }
  FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

bool TProfileText::RemoveKey(std::string_view section, std::string_view key) {
  std::size_t end = 0;
  const std::size_t header = FindSection(section, end);
  if (header == npos) return false;
  const std::size_t line = FindKey(header + 1, end, key);
  if (line == npos) return false;
  FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(line));
  return true;
}

bool TProfileText::RemoveSection(std::string_view section) {
  std::size_t end = 0;
  const std::size_t header = FindSection(section, end);
  if (header == npos) return false;
  // Erases the header through end, comments and blank lines included; a later header with the same
  // name stays.
  FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(header), FLines.begin() + static_cast<std::ptrdiff_t>(end));
  return true;
}

std::string TProfileText::Text() const {
  std::string out;
  for (std::size_t i = 0; i < FLines.size(); ++i) {
    // Lines are joined with '\n' only; a kept '\r' restores CR LF.
    if (i) out.push_back('\n');
    out += FLines[i];
  }
  if (FFinalNewline && !FLines.empty()) out.push_back('\n');
  return out;
}

}  // namespace ss::ini
