/*
 * Prints a fetched result in one of three forms behind IResultWriter, picked by MakeResultWriter
 * from TFormat. The caller gives Begin the field descriptors, then calls Row once per record, then
 * End. Each writer keeps its own copy of the fields from Begin and reads each row's values by the
 * same index, so a row needs a value for every field. The table writer holds all rows until End so
 * it can size columns with DisplayWidth, while the CSV and JSON writers print each row as it
 * comes.
 */
#include "ResultWriter.h"

#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <cwchar>

#include <nlohmann/json.hpp>

#include "ValueText.h"

namespace ss::socketclient {

using appserver::packet::TPacketField;
using appserver::packet::TPacketValue;

namespace {

// A table cell keeps to one line: control characters are shown escaped.
std::string OneLine(const std::string& text) {
  // Example: "a\tb" becomes "a\\tb" (a backslash and a t), and a byte 0x01 becomes '?'. Bytes from
  // 0x80 up pass unchanged, so UTF-8 text stays intact.
  std::string line;
  for (char c : text) {
    switch (c) {
      case '\n': line += "\\n"; break;
      case '\r': line += "\\r"; break;
      case '\t': line += "\\t"; break;
      default: line += static_cast<unsigned char>(c) < 0x20 ? '?' : c; break;
    }
  }
  return line;
}

class TTableWriter final : public IResultWriter {
 public:
  explicit TTableWriter(std::ostream& out) : FOut(out) {}

  void Begin(const std::vector<TPacketField>& fields) override { FFields = fields; }
  void Row(const std::vector<TPacketValue>& values) override {
    std::vector<std::string> cells;
    for (std::size_t i = 0; i < FFields.size(); ++i)
      cells.push_back(values[i].IsNull ? "NULL" : OneLine(ValueText(FFields[i], values[i])));
    FRows.push_back(std::move(cells));
  }
  void End() override {
    // Each width starts at the header name's width and grows to the widest cell in its column.
    std::vector<std::size_t> widths;
    for (const TPacketField& field : FFields) widths.push_back(DisplayWidth(field.Name));
    for (const auto& cells : FRows)
      for (std::size_t i = 0; i < cells.size(); ++i) widths[i] = std::max(widths[i], DisplayWidth(cells[i]));
    auto line = [&](const std::vector<std::string>& cells, bool header) {
      std::string text;
      for (std::size_t i = 0; i < cells.size(); ++i) {
        // Example: a numeric column 5 wide holding "42" gets three spaces before the value. A text
        // column gets its padding after the value, except in the last column, which is not padded.
        const std::size_t pad = widths[i] - DisplayWidth(cells[i]);
        // Headers are always left-aligned; only the data cells of numeric columns are
        // right-aligned.
        const bool right = !header && IsNumeric(FFields[i]);
        if (i > 0) text += " | ";
        if (right) text.append(pad, ' ');
        text += cells[i];
        if (!right && i + 1 < cells.size()) text.append(pad, ' ');
      }
      FOut << text << '\n';
    };
    // With no fields there is no header or rule, only the row count.
    if (!FFields.empty()) {
      std::vector<std::string> names;
      for (const TPacketField& field : FFields) names.push_back(OneLine(field.Name));
      line(names, true);
      std::string rule;
      for (std::size_t i = 0; i < widths.size(); ++i) {
        if (i > 0) rule += "-+-";
        rule.append(widths[i], '-');
      }
      FOut << rule << '\n';
      for (const auto& cells : FRows) line(cells, false);
    }
    // One row prints "(1 row)"; any other count, zero included, prints "(N rows)".
    FOut << '(' << FRows.size() << (FRows.size() == 1 ? " row)" : " rows)") << '\n';
  }

 private:
  std::ostream& FOut;
  std::vector<TPacketField> FFields;
  std::vector<std::vector<std::string>> FRows;
};

class TCsvWriter final : public IResultWriter {
 public:
  explicit TCsvWriter(std::ostream& out) : FOut(out) {}

  void Begin(const std::vector<TPacketField>& fields) override {
    FFields = fields;
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) line += (i > 0 ? "," : "") + Quote(fields[i].Name, false);
    // Each line ends with CR LF, and the header quotes a name only when Quote finds it needs
    // quotes.
    FOut << line << "\r\n";
  }
  void Row(const std::vector<TPacketValue>& values) override {
    std::string line;
    for (std::size_t i = 0; i < FFields.size(); ++i) {
      if (i > 0) line += ',';
      // A NULL leaves the field empty between its commas; a non-null empty text becomes "" through
      // Quote.
      if (!values[i].IsNull) line += Quote(ValueText(FFields[i], values[i]), true);
    }
    FOut << line << "\r\n";
  }
  void End() override { FOut.flush(); }

 private:
  // Quoted when it must be; an empty value is quoted so that it differs from NULL.
  static std::string Quote(const std::string& text, bool quoteEmpty) {
    // Besides commas, quotes and line breaks, a leading or trailing space also forces quotes.
    // Example: 5" disk becomes "5"" disk", with each inner quote doubled.
    const bool needs = (quoteEmpty && text.empty()) || text.find_first_of(",\"\r\n") != std::string::npos ||
                       (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!needs) return text;
    std::string quoted = "\"";
    for (char c : text) {
      if (c == '"') quoted += '"';
      quoted += c;
    }
    return quoted + '"';
  }

  std::ostream& FOut;
  std::vector<TPacketField> FFields;
};

class TJsonWriter final : public IResultWriter {
 public:
  explicit TJsonWriter(std::ostream& out) : FOut(out) {}

  void Begin(const std::vector<TPacketField>& fields) override {
    FFields = fields;
    FOut << '[';
  }
  void Row(const std::vector<TPacketValue>& values) override {
    // FRows counts the rows written so far, so only the first object goes without a leading comma,
    // and each object starts on its own line.
    std::string line = FRows++ == 0 ? "\n{" : ",\n{";
    for (std::size_t i = 0; i < FFields.size(); ++i) {
      if (i > 0) line += ',';
      line += String(FFields[i].Name) + ':';
      const TPacketValue& value = values[i];
      if (value.IsNull) {
        line += "null";
      } else if (FFields[i].Type == appserver::packet::TFieldType::Boolean) {
        // Booleans become the JSON literals true and false, not quoted text.
        line += value.Integer != 0 ? "true" : "false";
      } else {
        const std::string text = ValueText(FFields[i], value);
        // Numeric text from ValueText holds an 'i' or 'n' only for inf or nan, which JSON has no
        // number for, so those are written as strings. Other numeric text is written bare, e.g. 42
        // or -0.005.
        const bool finite = text.find_first_of("in") == std::string::npos;  // not inf or nan
        line += IsNumeric(FFields[i]) && finite ? text : String(text);
      }
    }
    FOut << line << '}';
  }
  void End() override {
    // No rows gives "[]"; otherwise the closing bracket goes on a line of its own.
    FOut << (FRows == 0 ? "]\n" : "\n]\n");
    FOut.flush();
  }

 private:
  // A JSON string: every character escaped as JSON requires, text kept as
  // UTF-8, bytes that are no UTF-8 replaced by U+FFFD.
  static std::string String(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }

  std::ostream& FOut;
  std::vector<TPacketField> FFields;
  std::size_t FRows = 0;
};

}  // namespace

// The locale is made once, on the first call. uselocale switches only the calling thread, and the
// old locale is restored at the end. If C.UTF-8 cannot be made, every byte counts as one column.
std::size_t DisplayWidth(std::string_view text) {
  // The C library's character widths, read in a UTF-8 locale of this
  // thread's own for the count, whatever the process's locale.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  const locale_t previous = utf8 != nullptr ? ::uselocale(utf8) : nullptr;
  std::size_t width = 0;
  std::mbstate_t state{};
  for (std::size_t i = 0; i < text.size();) {
    wchar_t c = 0;
    const std::size_t length = std::mbrtowc(&c, text.data() + i, text.size() - i, &state);
    // A result of -1 means an invalid sequence and -2 an incomplete one at the end of the text.
    // The state is reset so the next byte starts a fresh character.
    if (utf8 == nullptr || length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2)) {
      // No UTF-8 here: the terminal shows one replacement character.
      state = std::mbstate_t{};
      width += 1;
      ++i;
      continue;
    }
    const int columns = ::wcwidth(c);
    width += columns < 0 ? 1 : static_cast<std::size_t>(columns);  // controls are escaped before they are shown
    // mbrtowc returns 0 for a NUL byte, which still moves on by one byte. Example: "日本" is six
    // bytes and four columns, and a two-byte "é" is one column.
    i += length == 0 ? 1 : length;
  }
  if (utf8 != nullptr) ::uselocale(previous);
  return width;
}

std::unique_ptr<IResultWriter> MakeResultWriter(TFormat format, std::ostream& out) {
  switch (format) {
    case TFormat::Csv: return std::make_unique<TCsvWriter>(out);
    case TFormat::Json: return std::make_unique<TJsonWriter>(out);
    // Table and any other value fall through to the table writer.
    case TFormat::Table: break;
  }
  return std::make_unique<TTableWriter>(out);
}

}  // namespace ss::socketclient
