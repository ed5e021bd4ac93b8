// A fresh machine root for one test: a temporary folder named in
// SOCKETSERVER_SYSROOT while the test runs, removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "platform/registry/HiveFile.h"
#include "platform/registry/KeyTree.h"

namespace ss::testing {

class TTempSysRoot {
 public:
  TTempSysRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ss-sysroot-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
    ::setenv("SOCKETSERVER_SYSROOT", FPath.c_str(), 1);
  }
  ~TTempSysRoot() {
    ::unsetenv("SOCKETSERVER_SYSROOT");
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  TTempSysRoot(const TTempSysRoot&) = delete;
  TTempSysRoot& operator=(const TTempSysRoot&) = delete;

  const std::filesystem::path& Path() const { return FPath; }
  std::filesystem::path HivePath(const char* hive) const {
    return FPath / "var/lib/socketserver/registry" / (std::string(hive) + ".reg");
  }

  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Replaces a file whole, as another process would (new file, rename).
  static void ReplaceFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    const auto fresh = path.string() + ".test";
    std::ofstream(fresh, std::ios::binary) << text;
    std::filesystem::rename(fresh, path);
  }

  // Changes a hive as another process would, behind this process's back:
  // reads its file, lets edit change the tree (hive "HKEY_CLASSES_ROOT" or
  // "HKEY_LOCAL_MACHINE"), and replaces the file whole.
  template <class TEdit>
  void EditHiveAsAnotherProcess(const char* hive, TEdit edit) const {
    registry::TKeyNode root(hive);
    std::size_t line = 0;
    std::string error;
    if (!registry::ReadHiveText(ReadFile(HivePath(hive)), hive, root, line, error))
      throw std::runtime_error("hive file unreadable: " + error);
    edit(root);
    ReplaceFile(HivePath(hive), registry::WriteHiveText(root, hive));
  }

 private:
  std::filesystem::path FPath;
};

}  // namespace ss::testing
