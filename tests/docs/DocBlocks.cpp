#include "DocBlocks.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/text/Text.h"

namespace ss::docs {

namespace {

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

bool IsHexByte(const std::string& word) {
  return word.size() == 2 && std::isxdigit(static_cast<unsigned char>(word[0])) &&
         std::isxdigit(static_cast<unsigned char>(word[1]));
}

void ReadFile(const std::filesystem::path& path, const std::string& shown, std::vector<TDocBlock>& blocks) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::string line;
  int number = 0;
  TDocBlock* open = nullptr;
  while (std::getline(in, line)) {
    ++number;
    // Any line starting with three backticks toggles the block: it closes an open block, or else
    // opens one whose first word is its kind and whose remaining words are its args. The words on
    // a closing fence are ignored.
    if (line.rfind("```", 0) == 0) {
      if (open != nullptr) {
        open = nullptr;
        continue;
      }
      TDocBlock block;
      block.File = shown;
      block.Line = number;
      std::vector<std::string> words = Words(line.substr(3));
      if (!words.empty()) {
        block.Kind = words.front();
        block.Args.assign(words.begin() + 1, words.end());
      }
      blocks.push_back(std::move(block));
      // The pointer into blocks stays valid because a block is closed before the next push_back,
      // so no reallocation happens while it is open.
      open = &blocks.back();
      continue;
    }
    if (open != nullptr) open->Lines.push_back(line);
  }
  // A file that ends inside a block raises, naming the line of its opening fence.
  if (open != nullptr) throw std::runtime_error(open->Where() + ": the block is never closed");
}

}  // namespace

bool TDocBlock::Has(const std::string& arg) const { return std::find(Args.begin(), Args.end(), arg) != Args.end(); }

std::vector<TDocBlock> ReadDocBlocks(const std::string& root) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(root) / "docs"))
    if (entry.path().extension() == ".md") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  // README.md is put first after the sort, so blocks come in the same order on every run.
  files.insert(files.begin(), std::filesystem::path(root) / "README.md");
  std::vector<TDocBlock> blocks;
  for (const auto& file : files)
    ReadFile(file, std::filesystem::relative(file, root).string(), blocks);
  return blocks;
}

std::vector<TDocBlock> BlocksOfKind(const std::string& root, const std::string& kind) {
  std::vector<TDocBlock> chosen;
  for (TDocBlock& block : ReadDocBlocks(root))
    if (block.Kind == kind) chosen.push_back(std::move(block));
  return chosen;
}

std::vector<THexItem> ParseHex(const TDocBlock& block) {
  std::vector<THexItem> items;
  // Starts at the fence's line, so the first content line is numbered Line + 1 in messages.
  int number = block.Line;
  for (const std::string& line : block.Lines) {
    ++number;
    std::vector<std::string> words = Words(line);
    if (words.empty()) continue;
    std::size_t at = 0;
    const bool labelled = words[0] == "request" || words[0] == "reply" || words[0] == "client" || words[0] == "server";
    // A line that begins with no label, no hex byte and no u" text is skipped whole.
    if (!labelled && !IsHexByte(words[0]) && words[0].rfind("u\"", 0) != 0) continue;  // a line of comment
    // Unlabelled bytes continue the previous item; an item with an empty label starts only when
    // there is no item yet.
    if (labelled || items.empty()) {
      items.push_back(THexItem{labelled ? words[0] : "", "", false});
      // Resumes after the label so its letters are not read as bytes; find locates the label
      // because it is the line's first word.
      if (labelled) at = line.find(words[0]) + words[0].size();
    }
    THexItem& item = items.back();
    // Bytes, texts and the elision mark, up to the first other word.
    while (at < line.size()) {
      while (at < line.size() && line[at] == ' ') ++at;
      if (at >= line.size()) break;
      if (line.compare(at, 2, "u\"") == 0) {
        const std::size_t end = line.find('"', at + 2);
        if (end == std::string::npos) throw std::runtime_error(block.File + ":" + std::to_string(number) + ": u\" without its closing quote");
        // Each UTF-16 unit becomes two bytes, low byte first: u"A" adds 41 00.
        for (char16_t unit : text::Utf8ToUtf16(line.substr(at + 2, end - at - 2))) {
          item.Bytes += static_cast<char>(unit & 0xFF);
          item.Bytes += static_cast<char>(unit >> 8);
        }
        at = end + 1;
        continue;
      }
      const std::size_t space = line.find(' ', at);
      const std::string word = line.substr(at, space == std::string::npos ? std::string::npos : space - at);
      // The elision mark is the UTF-8 ellipsis. It marks the item as elided and adds no bytes.
      if (word == "…") {
        item.Elided = true;
        at += word.size();
        continue;
      }
      // The first word that is not a two-digit hex byte ends the line's bytes; the rest of the
      // line is comment.
      if (!IsHexByte(word)) break;
      item.Bytes += static_cast<char>(std::stoi(word, nullptr, 16));
      // Advances by 2 because a hex word is exactly two characters.
      at += 2;
    }
  }
  return items;
}

std::string HexText(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
    // Sixteen bytes per line, and the last byte is always followed by a newline: 17 bytes make two
    // lines. Empty input gives empty text.
    text += (i % 16 == 15 || i + 1 == bytes.size()) ? '\n' : ' ';
  }
  return text;
}

}  // namespace ss::docs
