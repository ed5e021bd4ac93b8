/*
 * Converts a key tree to and from the hive's text form: a comment header, then a [path] line for
 * each key followed by its value lines. WriteHiveText walks the tree depth first from the root. It
 * writes text values as quoted text, four-byte dwords as dword:, and everything else as a list of
 * hex bytes. ReadHiveText feeds the text through THiveParser line by line; the parser keeps the
 * current key from one header to the next and throws TParseError. ReadHiveText catches that error
 * and reports its message together with the line reached.
 */
#include "platform/registry/HiveFile.h"

#include <cstdio>

#include "platform/base/Strings.h"
#include "platform/text/Text.h"

namespace ss::registry {
namespace {

constexpr std::string_view kHeader =
    "; Registry hive of socketserver (UTF-8). Every change rewrites this file whole;\n"
    "; edit it only while no socketserver program is running.\n";

// Length of the well-formed UTF-8 sequence starting at text[i], 0 if none.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
  // Follows the UTF-8 rules: C0, C1 and F5 to FF never start a sequence, and E0, ED, F0 and F4
  // narrow the second byte's range to exclude overlong forms, surrogates and code points past
  // U+10FFFF. For example, ED A0 80 fails because A0 is above 9F.
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is not well formed.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    // Only the second byte uses the narrowed range; later bytes need only the 10xxxxxx
    // continuation pattern.
    if (k == 1 ? (c < low || c > high) : (c & 0xC0) != 0x80) return 0;
  }
  return length;
}

void AppendHexByte(std::string& out, unsigned char byte) {
  // Lower-case hex with the high nibble first, e.g. 0x3A gives "3a".
  static constexpr char kDigits[] = "0123456789abcdef";
  out.push_back(kDigits[byte >> 4]);
  out.push_back(kDigits[byte & 0x0F]);
}

// "text" with \ " and control characters escaped; bytes that are not
// well-formed UTF-8 are escaped too, so the file stays UTF-8.
void AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const auto u = static_cast<unsigned char>(c);
    // length is set only when the chain reaches the UTF-8 test, and it is used only by the else
    // branch after it.
    std::size_t length = 0;
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (u < 0x20 || u == 0x7F || (length = Utf8SequenceLength(text, i)) == 0) {
      out += "\\x";
      AppendHexByte(out, u);
    } else {
      // The whole multi-byte sequence is copied at once and i skips past it, so its continuation
      // bytes are never tested on their own.
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    ++i;
  }
  out.push_back('"');
}

void AppendHexList(std::string& out, std::string_view data) {
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i) out.push_back(',');
    AppendHexByte(out, static_cast<unsigned char>(data[i]));
  }
}

void AppendValue(std::string& out, const TValueEntry& value) {
  // The unnamed default value is written as @, because ParseValue refuses a quoted empty name.
  if (value.Name.empty()) out.push_back('@');
  else AppendQuoted(out, value.Name);
  out.push_back('=');
  const std::string& data = value.Data;
  // A REG_SZ is written as text only when it ends in its NUL, which is dropped here and restored
  // by the parser. An empty REG_SZ, or one without that NUL, falls through to the hex(<type>)
  // form, so its bytes come back unchanged.
  if (value.Type == REG_SZ && !data.empty() && data.back() == '\0') {
    AppendQuoted(out, std::string_view(data).substr(0, data.size() - 1));
  } else if (value.Type == REG_DWORD && data.size() == 4) {
    DWORD number = 0;
    for (int i = 3; i >= 0; --i) number = (number << 8) | static_cast<unsigned char>(data[static_cast<std::size_t>(i)]);
    out += text::Format("dword:%08x", static_cast<unsigned>(number));
  } else {
    if (value.Type == REG_BINARY) out += "hex:";
    else out += text::Format("hex(%x):", static_cast<unsigned>(value.Type));
    AppendHexList(out, data);
  }
  out.push_back('\n');
}

void AppendKey(std::string& out, const TKeyNode& node, const std::string& path, bool isRoot) {
  // The root gets a header only when it holds values; every other key gets one even when it is
  // empty, so empty keys survive a rewrite.
  if (!isRoot || !node.Values().empty()) {
    out += "\n[" + path + "]\n";
    for (const auto& value : node.Values()) AppendValue(out, value);
  }
  // Children are written in SubKeys order, each path built from its parent's, e.g.
  // [HKEY_LOCAL_MACHINE\Software\A].
  for (const auto& [name, child] : node.SubKeys()) AppendKey(out, *child, path + "\\" + child->Name(), false);
}

// ---- parsing ---------------------------------------------------------------

class TParseError {
 public:
  explicit TParseError(std::string what) : What(std::move(what)) {}
  std::string What;
};

using base::IsBlank;
using base::Trim;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a quoted text at s[0]; leaves s after the closing quote.
std::string ParseQuoted(std::string_view& s) {
  std::string out;
  // Starts at 1 to skip the opening quote that the caller has already checked.
  std::size_t i = 1;
  for (;;) {
    if (i >= s.size()) throw TParseError("missing closing quote");
    const char c = s[i++];
    if (c == '"') break;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (i >= s.size()) throw TParseError("missing closing quote");
    const char e = s[i++];
    switch (e) {
      case '\\': out.push_back('\\'); break;
      case '"': out.push_back('"'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'x': {
        const int high = i < s.size() ? HexDigit(s[i]) : -1;
        const int low = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
        if (high < 0 || low < 0) throw TParseError("\\x must be followed by two hex digits");
        // \xNN gives any byte, NUL included, so the result can hold any bytes AppendQuoted wrote.
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        break;
      }
      default: throw TParseError(std::string("unknown escape \\") + e);
    }
  }
  // s moves past the closing quote only on success; a thrown error leaves it where it was.
  s.remove_prefix(i);
  return out;
}

std::string ParseHexList(std::string_view list) {
  std::string out;
  // An empty or blank list gives empty data, which is what AppendHexList writes for an empty
  // value.
  list = Trim(list);
  if (list.empty()) return out;
  for (;;) {
    const std::size_t cut = list.find(',');
    const std::string_view item = Trim(list.substr(0, cut));
    // Each comma-separated item must be one or two hex digits, with blanks around it allowed. For
    // example, " a, 0f,3" gives 0A 0F 03, while an empty item, such as one after a trailing comma,
    // is an error.
    if (item.empty() || item.size() > 2) throw TParseError("bad byte '" + std::string(item) + "' in hex list");
    int byte = 0;
    for (const char c : item) {
      const int digit = HexDigit(c);
      if (digit < 0) throw TParseError("bad byte '" + std::string(item) + "' in hex list");
      byte = byte * 16 + digit;
    }
    out.push_back(static_cast<char>(byte));
    if (cut == std::string_view::npos) return out;
    list.remove_prefix(cut + 1);
  }
}

class THiveParser {
 public:
  THiveParser(std::string_view text, std::string_view hiveName, TKeyNode& root)
      : FText(text), FHiveName(hiveName), FRoot(root) {}

  void Run() {
    while (NextLine()) {
      const std::string_view line = Trim(FLine);
      // Blank lines and lines starting with ';' are skipped; every other line must be a key header
      // or a value.
      if (line.empty() || line.front() == ';') continue;
      if (line.front() == '[') ParseKeyHeader(line);
      else if (line.front() == '@' || line.front() == '"') ParseValue(line);
      else throw TParseError("unexpected text '" + std::string(line.substr(0, 40)) + "'");
    }
  }

  std::size_t LineNumber() const { return FLineNumber; }

 private:
  // The last line need not end in a newline. FLineNumber counts the lines read so far, so after an
  // error it names the line being parsed.
  bool NextLine() {
    if (FPos >= FText.size()) return false;
    const std::size_t end = FText.find('\n', FPos);
    FLine = FText.substr(FPos, end == std::string_view::npos ? std::string_view::npos : end - FPos);
    FPos = end == std::string_view::npos ? FText.size() : end + 1;
    ++FLineNumber;
    return true;
  }

  void ParseKeyHeader(std::string_view line) {
    // The first part of the path must name this hive, in any letter case; the rest goes to
    // SplitKeyPath, and a header that is just the hive name selects the root.
    if (line.back() != ']') throw TParseError("key header must end with ']'");
    std::string_view path = line.substr(1, line.size() - 2);
    const std::string_view head = path.substr(0, path.find('\\'));
    if (!text::EqualsNoCase(head, FHiveName))
      throw TParseError("key '" + std::string(path) + "' is not below " + std::string(FHiveName));
    path.remove_prefix(head.size());
    std::vector<std::string> names;
    // path.size() == 1 means a bare trailing backslash, as in [HKEY_LOCAL_MACHINE\], which is
    // refused.
    if (!path.empty() && (path.size() == 1 || SplitKeyPath(path.substr(1), names) != ERROR_SUCCESS))
      throw TParseError("invalid key name in '" + std::string(line) + "'");
    // FCurrent restarts at the root for each header and walks down through AddSubKey, one call per
    // name part.
    FCurrent = &FRoot;
    for (const auto& name : names) FCurrent = &FCurrent->AddSubKey(name);
  }

  void ParseValue(std::string_view line) {
    // FCurrent is set only by ParseKeyHeader, so a value before any header has no key to go to.
    if (!FCurrent) throw TParseError("value before the first key header");
    std::string name;
    if (line.front() == '@') line.remove_prefix(1);
    else {
      name = ParseQuoted(line);
      if (name.empty()) throw TParseError("empty value name (use @ for the default value)");
      if (name.size() > kMaxValueNameLength) throw TParseError("value name too long");
    }
    line = Trim(line);
    if (line.empty() || line.front() != '=') throw TParseError("expected '=' after the value name");
    line = Trim(line.substr(1));
    DWORD type;
    std::string data;
    if (!line.empty() && line.front() == '"') {
      type = REG_SZ;
      data = ParseQuoted(line);
      // REG_SZ data is stored with its terminating NUL, the form AppendValue looks for.
      data.push_back('\0');
      if (!Trim(line).empty()) throw TParseError("unexpected text after the closing quote");
    } else if (line.starts_with("dword:")) {
      const std::string_view digits = line.substr(6);
      // Takes 1 to 8 digits with nothing after them, so the number fits a DWORD: dword:1f gives
      // 31, stored little-endian as 1F 00 00 00.
      if (digits.empty() || digits.size() > 8) throw TParseError("dword needs 1 to 8 hex digits");
      DWORD number = 0;
      for (const char c : digits) {
        const int digit = HexDigit(c);
        if (digit < 0) throw TParseError("dword needs 1 to 8 hex digits");
        number = number * 16 + static_cast<DWORD>(digit);
      }
      type = REG_DWORD;
      for (int i = 0; i < 4; ++i) data.push_back(static_cast<char>((number >> (8 * i)) & 0xFF));
    } else if (line.starts_with("hex")) {
      type = ParseHexType(line);
      std::string list(line);
      // A trailing backslash continues the byte list on the next line, which is trimmed and
      // appended; the loop repeats while the joined text still ends in a backslash.
      while (!list.empty() && list.back() == '\\') {
        list.pop_back();
        if (!NextLine()) throw TParseError("hex list continues past the end of the file");
        list += Trim(FLine);
      }
      // The list is parsed only after all continuations are joined, so a comma may end one line
      // and the next byte begin the following line.
      data = ParseHexList(list);
    } else {
      throw TParseError("unknown value data '" + std::string(line.substr(0, 40)) + "'");
    }
    FCurrent->SetValue(name, type, std::move(data));
  }

  // Reads "hex:" or "hex(<type>):"; leaves line after the colon.
  static DWORD ParseHexType(std::string_view& line) {
    // Without '(' the type stays REG_BINARY; hex(7): gives type 7.
    line.remove_prefix(3);
    DWORD type = REG_BINARY;
    if (!line.empty() && line.front() == '(') {
      const std::size_t close = line.find(')');
      const std::string_view digits = close == std::string_view::npos ? std::string_view{} : line.substr(1, close - 1);
      // A missing ')' leaves digits empty and gives the same error; at most 8 digits keeps the
      // type within a DWORD.
      if (digits.empty() || digits.size() > 8) throw TParseError("bad value type in hex(...)");
      type = 0;
      for (const char c : digits) {
        const int digit = HexDigit(c);
        if (digit < 0) throw TParseError("bad value type in hex(...)");
        type = type * 16 + static_cast<DWORD>(digit);
      }
      line.remove_prefix(close + 1);
    }
    if (line.empty() || line.front() != ':') throw TParseError("expected ':' after hex");
    line.remove_prefix(1);
    return type;
  }

  std::string_view FText;
  std::string_view FHiveName;
  TKeyNode& FRoot;
  TKeyNode* FCurrent = nullptr;
  std::string_view FLine;
  std::size_t FPos = 0;
  std::size_t FLineNumber = 0;
};

}  // namespace

// The header is always written, so even an empty tree produces a file that parses back to an empty
// tree.
std::string WriteHiveText(const TKeyNode& root, std::string_view hiveName) {
  std::string out(kHeader);
  AppendKey(out, root, std::string(hiveName), true);
  return out;
}

bool ReadHiveText(std::string_view text, std::string_view hiveName, TKeyNode& root, std::size_t& errorLine,
                  std::string& error) {
  // A leading UTF-8 byte order mark is dropped, so a file saved by such an editor still parses.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // byte order mark of some editors
  THiveParser parser(text, hiveName, root);
  try {
    // Keys and values added before a parse error stay in root; Load replaces the root whenever
    // this returns false.
    parser.Run();
    return true;
  } catch (const TParseError& e) {
    // The line number is that of the last line read, so for a continued hex list it is the last
    // continuation line.
    errorLine = parser.LineNumber();
    error = e.What;
    return false;
  }
}

}  // namespace ss::registry
