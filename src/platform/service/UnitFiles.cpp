/*
 * Builds the service manager's paths under the machine root through sys::MachinePath, checks
 * service names and reads units. ParseUnit turns text into entries in file order with duplicates
 * kept, so UnitValue can take the last assignment. ReadMergedUnit appends the drop-ins' entries
 * after the unit's to get the same effect across files. The escape functions write values for unit
 * text, and the unescape functions undo them.
 */
#include "platform/service/UnitFiles.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <iterator>
#include <sstream>

#include "platform/sys/ProcessPaths.h"

namespace ss::service {
namespace {

constexpr const char* kUnitFolder = "etc/systemd/system";
// Where systemd looks for system units, in its order.
constexpr const char* kWantsFolder = "multi-user.target.wants";
constexpr std::size_t kMaxServiceName = 256;

// Strips spaces, tabs and carriage returns from both ends; a line of nothing else yields "".
std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string UnitFolder() { return sys::MachinePath(kUnitFolder); }

std::string UnitPath(const std::string& serviceName) { return UnitFolder() + "/" + serviceName + ".service"; }

// The invalid-name check keeps odd names off the disk; stat follows links, so a symlinked unit
// counts when its target is a regular file, and the earliest search folder wins.
std::string InstalledUnitPath(const std::string& serviceName) {
  if (!IsValidServiceName(serviceName)) return {};
  for (const std::string& folder : UnitSearchFolders()) {
    const std::string path = folder + "/" + serviceName + ".service";
    struct stat info;
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return path;
  }
  return {};
}

std::string WantsLinkPath(const std::string& serviceName) {
  return UnitFolder() + "/" + kWantsFolder + "/" + serviceName + ".service";
}

bool IsValidServiceName(const std::string& serviceName) {
  if (serviceName.empty() || serviceName.size() > kMaxServiceName) return false;
  if (serviceName == "." || serviceName == "..") return false;
  // '/' is not allowed, so a name always stays one path component below its folder.
  for (const unsigned char c : serviceName) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!plain && c != ':' && c != '-' && c != '_' && c != '.' && c != '\\' && c != '@') return false;
  }
  return true;
}

TUnitFile ParseUnit(const std::string& text) {
  TUnitFile unit;
  std::istringstream in(text);
  std::string section;
  std::string line;
  std::string pending;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string trimmed = Trim(line);
    // Blank and comment lines are skipped between entries; inside a continuation comments are
    // skipped too, but a blank line ends it. Example: "ExecStart=/bin/a \" then "-x" gives the
    // value "/bin/a  -x" with two blanks.
    if (pending.empty() && (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';')) continue;
    if (!pending.empty() && (trimmed.starts_with('#') || trimmed.starts_with(';'))) continue;
    if (!trimmed.empty() && trimmed.back() == '\\') {
      pending += trimmed.substr(0, trimmed.size() - 1) + " ";
      continue;
    }
    const std::string whole = pending + trimmed;
    pending.clear();
    if (whole.size() >= 2 && whole.front() == '[' && whole.back() == ']') {
      section = whole.substr(1, whole.size() - 2);
      continue;
    }
    const auto equals = whole.find('=');
    // Lines without '=' that are not headers are dropped.
    if (equals == std::string::npos) continue;
    unit.Entries.push_back({section, Trim(whole.substr(0, equals)), Trim(whole.substr(equals + 1))});
  }
  // Text that ends inside a continuation still yields its entry.
  if (!pending.empty()) {
    const auto equals = pending.find('=');
    if (equals != std::string::npos)
      unit.Entries.push_back({section, Trim(pending.substr(0, equals)), Trim(pending.substr(equals + 1))});
  }
  return unit;
}

std::optional<TUnitFile> ReadUnit(const std::string& path) {
  // Binary mode leaves any carriage returns for ParseUnit, which strips them.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) return std::nullopt;
  return ParseUnit(text);
}

std::string UnitValue(const TUnitFile& unit, const std::string& section, const std::string& key) {
  std::string value;
  // Every entry is scanned and the last match kept, so a later empty assignment returns "".
  for (const auto& entry : unit.Entries)
    if (entry.Section == section && entry.Key == key) value = entry.Value;
  return value;
}

bool HasControlCharacter(const std::string& value) {
  for (const unsigned char c : value)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

std::string EscapeUnitText(const std::string& text) {
  std::string out;
  // "100%" becomes "100%%"; UnescapeUnitText collapses each pair back.
  for (const char c : text) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

std::string UnescapeUnitText(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    out += value[i];
    if (value[i] == '%' && i + 1 < value.size() && value[i + 1] == '%') ++i;
  }
  return out;
}

// Doubling comes first, then quoting when a blank, quote, backslash or ';' was seen or the word is
// empty, with '"' and '\' escaped by a backslash. Example with doubleVariables: a b$ becomes "a
// b$$" in quotes.
std::string EscapeCommandWord(const std::string& word, bool doubleVariables) {
  std::string doubled;
  bool quote = word.empty();
  for (const char c : word) {
    if (c == '%' || (doubleVariables && c == '$')) doubled += c;
    if (c == ' ' || c == '"' || c == '\\' || c == '\'' || c == ';') quote = true;
    doubled += c;
  }
  if (!quote) return doubled;
  std::string out = "\"";
  for (const char c : doubled) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Only the first word is decoded: a quoted one has its backslash escapes undone and its closing
// quote dropped, an unquoted one ends at a blank or tab; doubled '%' or '$' in it collapse, and
// everything after it is appended unchanged.
std::string UnescapeCommand(const std::string& value) {
  std::string first;
  std::size_t i = 0;
  if (!value.empty() && value[0] == '"') {
    for (i = 1; i < value.size() && value[i] != '"'; ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      first += value[i];
    }
    if (i < value.size()) ++i;
  } else {
    while (i < value.size() && value[i] != ' ' && value[i] != '\t') first += value[i++];
  }
  std::string out;
  for (std::size_t k = 0; k < first.size(); ++k) {
    out += first[k];
    if ((first[k] == '%' || first[k] == '$') && k + 1 < first.size() && first[k + 1] == first[k]) ++k;
  }
  return out + value.substr(i);
}

std::vector<std::string> UnitSearchFolders() {
  static constexpr const char* kFolders[] = {
      "etc/systemd/system.control", "run/systemd/system.control", "run/systemd/transient",
      kUnitFolder,                  "run/systemd/system",         "usr/local/lib/systemd/system",
      "usr/lib/systemd/system",     "lib/systemd/system"};
  std::vector<std::string> folders;
  // The order is kept, each folder resolved under the machine root.
  for (const char* folder : kFolders) folders.push_back(sys::MachinePath(folder));
  return folders;
}

std::optional<TUnitFile> ReadMergedUnit(const std::string& serviceName) {
  namespace fs = std::filesystem;
  const std::string unitName = serviceName + ".service";
  const std::string path = InstalledUnitPath(serviceName);
  if (path.empty()) return std::nullopt;
  std::optional<TUnitFile> unit = ReadUnit(path);
  if (!unit) return std::nullopt;
  // File name -> path; the first folder to hold a name keeps it.
  std::map<std::string, std::string> dropIns;
  for (const std::string& folder : UnitSearchFolders()) {
    // Both the unit's own ".d" folder and the shared service.d folder count.
    for (const std::string& dropInFolder : {folder + "/" + unitName + ".d", folder + "/service.d"}) {
      std::error_code error;
      // The error_code form turns a missing folder into no entries instead of an exception;
      // iteration stops at the first error.
      for (fs::directory_iterator entry(dropInFolder, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        // The size check excludes a file named just ".conf"; emplace keeps the first path stored
        // for a name.
        if (name.size() > 5 && name.ends_with(".conf")) dropIns.emplace(name, entry->path().string());
      }
    }
  }
  // std::map walks the names in lexical order, and an unreadable drop-in is skipped.
  for (const auto& [name, path] : dropIns) {
    if (const auto dropIn = ReadUnit(path))
      unit->Entries.insert(unit->Entries.end(), dropIn->Entries.begin(), dropIn->Entries.end());
  }
  return unit;
}

bool IsEnabledForBoot(const std::string& serviceName) {
  struct stat info;
  // lstat counts a link whose target is gone as enabled.
  return ::lstat(WantsLinkPath(serviceName).c_str(), &info) == 0;
}

}  // namespace ss::service
