// Small text helpers shared by the settings readers and the path code.
// Pure functions: any thread.
#pragma once

#include <string>
#include <string_view>

namespace ss::base {

// A space or a tab.
constexpr bool IsBlank(char c) noexcept { return c == ' ' || c == '\t'; }

// text without its leading blanks and its trailing blanks and carriage
// returns (a line read from a file written with CR LF line ends).
constexpr std::string_view Trim(std::string_view text) noexcept {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The folder of a path, without a trailing separator: "/" for a file in
// the root, "." for a bare file name.
inline std::string FolderOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

// name inside folder: one separator between them, none added when folder
// ends with one; name alone when folder is empty.
inline std::string PathIn(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != '/') path += '/';
  return path.append(name);
}

}  // namespace ss::base
