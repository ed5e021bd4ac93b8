#include "ResultWriter.h"

#include <algorithm>

#include "ValueText.h"

namespace ss::socketclient {

using appserver::packet::TPacketField;
using appserver::packet::TPacketValue;

namespace {

// Decodes one UTF-8 sequence at text[i]; malformed bytes count as one character.
char32_t NextCodePoint(std::string_view text, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
  if (i + length > text.size()) length = 1;
  char32_t point = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += length;
  return point;
}

bool IsWide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) || (c >= 0xAC00 && c <= 0xD7A3) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x20000 && c <= 0x3FFFD);
}

bool IsCombining(char32_t c) {
  return (c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) || (c >= 0xFE00 && c <= 0xFE0F);
}

// A table cell keeps to one line: control characters are shown escaped.
std::string OneLine(const std::string& text) {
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
    std::vector<std::size_t> widths;
    for (const TPacketField& field : FFields) widths.push_back(DisplayWidth(field.Name));
    for (const auto& cells : FRows)
      for (std::size_t i = 0; i < cells.size(); ++i) widths[i] = std::max(widths[i], DisplayWidth(cells[i]));
    auto line = [&](const std::vector<std::string>& cells, bool header) {
      std::string text;
      for (std::size_t i = 0; i < cells.size(); ++i) {
        const std::size_t pad = widths[i] - DisplayWidth(cells[i]);
        const bool right = !header && IsNumeric(FFields[i]);
        if (i > 0) text += " | ";
        if (right) text.append(pad, ' ');
        text += cells[i];
        if (!right && i + 1 < cells.size()) text.append(pad, ' ');
      }
      FOut << text << '\n';
    };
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
    FOut << line << "\r\n";
  }
  void Row(const std::vector<TPacketValue>& values) override {
    std::string line;
    for (std::size_t i = 0; i < FFields.size(); ++i) {
      if (i > 0) line += ',';
      if (!values[i].IsNull) line += Quote(ValueText(FFields[i], values[i]), true);
    }
    FOut << line << "\r\n";
  }
  void End() override { FOut.flush(); }

 private:
  // Quoted when it must be; an empty value is quoted so that it differs from NULL.
  static std::string Quote(const std::string& text, bool quoteEmpty) {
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
    std::string line = FRows++ == 0 ? "\n{" : ",\n{";
    for (std::size_t i = 0; i < FFields.size(); ++i) {
      if (i > 0) line += ',';
      line += String(FFields[i].Name) + ':';
      const TPacketValue& value = values[i];
      if (value.IsNull) {
        line += "null";
      } else if (FFields[i].Type == appserver::packet::TFieldType::Boolean) {
        line += value.Integer != 0 ? "true" : "false";
      } else {
        const std::string text = ValueText(FFields[i], value);
        const bool finite = text.find_first_of("in") == std::string::npos;  // not inf or nan
        line += IsNumeric(FFields[i]) && finite ? text : String(text);
      }
    }
    FOut << line << '}';
  }
  void End() override {
    FOut << (FRows == 0 ? "]\n" : "\n]\n");
    FOut.flush();
  }

 private:
  static std::string String(std::string_view text) {
    std::string quoted = "\"";
    for (char c : text) {
      switch (c) {
        case '"': quoted += "\\\""; break;
        case '\\': quoted += "\\\\"; break;
        case '\n': quoted += "\\n"; break;
        case '\r': quoted += "\\r"; break;
        case '\t': quoted += "\\t"; break;
        default:
          if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            quoted += escape;
          } else {
            quoted += c;
          }
      }
    }
    return quoted + '"';
  }

  std::ostream& FOut;
  std::vector<TPacketField> FFields;
  std::size_t FRows = 0;
};

}  // namespace

std::size_t DisplayWidth(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = NextCodePoint(text, i);
    if (IsCombining(c)) continue;
    width += IsWide(c) ? 2 : 1;
  }
  return width;
}

std::unique_ptr<IResultWriter> MakeResultWriter(TFormat format, std::ostream& out) {
  switch (format) {
    case TFormat::Csv: return std::make_unique<TCsvWriter>(out);
    case TFormat::Json: return std::make_unique<TJsonWriter>(out);
    case TFormat::Table: break;
  }
  return std::make_unique<TTableWriter>(out);
}

}  // namespace ss::socketclient
