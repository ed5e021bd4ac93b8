// One hive shared by threads of this process and by another process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/registry/HiveFile.h"
#include "platform/registry/RegistryApi.h"
#include "support/TempSysRoot.h"

namespace ss::registry {
namespace {

// The number of keys each writer creates; the checks expect exactly this many subkeys per prefix.
constexpr int kRounds = 100;

// Writes kRounds keys "<prefix>\<i>", each with a value; true when all worked.
bool WriteKeys(const std::string& prefix) {
  for (int i = 0; i < kRounds; ++i) {
    HKEY key{};
    // Each round opens its own handle and closes it before checking the set's result, so a failed
    // set still releases the handle.
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Shared\\" + prefix + "\\" + std::to_string(i), KEY_ALL_ACCESS, &key) !=
        ERROR_SUCCESS)
      return false;
    // The round number is stored as text so each key also carries one value write.
    const LONG rc = RegSetStringValue(key, "Round", std::to_string(i));
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return false;
  }
  return true;
}

// Returns the direct subkey names of path under HKEY_LOCAL_MACHINE, or none when the key cannot be
// opened for reading.
std::vector<std::string> SubKeysOf(const std::string& path) {
  std::vector<std::string> names;
  HKEY key{};
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, KEY_READ, &key) != ERROR_SUCCESS) return names;
  std::string name;
  // The walk stops at the first index that fails, whatever the error.
  for (DWORD i = 0; RegEnumKeyEx(key, i, &name) == ERROR_SUCCESS; ++i) names.push_back(name);
  RegCloseKey(key);
  return names;
}

TEST(HiveSharing, TwoProcessesWritingOneHiveKeepBothSets) {
  testing::TTempSysRoot root;
  // After fork, parent and child write the same hive file at the same time. The child leaves
  // through _exit, so it never returns into gtest or runs the temporary root's destructor.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(WriteKeys("Child") ? 0 : 1);
  const bool parentOk = WriteKeys("Parent");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(parentOk);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  EXPECT_EQ(SubKeysOf("Shared\\Parent").size(), static_cast<std::size_t>(kRounds));
  EXPECT_EQ(SubKeysOf("Shared\\Child").size(), static_cast<std::size_t>(kRounds));
  // An empty HiveError shows the file stayed readable after both processes wrote it.
  EXPECT_EQ(HiveError(HKEY_LOCAL_MACHINE), "");
  // And the file itself holds both, whole.
  TKeyNode tree("HKEY_LOCAL_MACHINE");
  std::size_t line = 0;
  std::string error;
  // Parses the file itself, apart from the registry calls, so a write lost by either process would
  // show as fewer than kRounds subkeys.
  ASSERT_TRUE(ReadHiveText(testing::TTempSysRoot::ReadFile(root.HivePath("HKEY_LOCAL_MACHINE")), "HKEY_LOCAL_MACHINE",
                           tree, line, error))
      << error;
  EXPECT_EQ(tree.Find({"Shared", "Child"})->SubKeys().size(), static_cast<std::size_t>(kRounds));
  EXPECT_EQ(tree.Find({"Shared", "Parent"})->SubKeys().size(), static_cast<std::size_t>(kRounds));
}

TEST(HiveSharing, ThreadsReadWhileOthersWrite) {
  testing::TTempSysRoot root;
  HKEY key{};
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Counter", KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegSetStringValue(key, "Value", "0"), ERROR_SUCCESS);
  std::atomic<bool> done{false};
  std::atomic<int> badReads{0};
  std::vector<std::thread> readers;
  // Three readers open, query and enumerate in a loop while this thread rewrites Counter and a
  // second thread adds keys. A read counts as bad if any step fails or the string lacks its
  // terminating zero.
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&] {
      while (!done.load()) {
        HKEY mine{};
        std::string data;
        if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Counter", KEY_READ, &mine) != ERROR_SUCCESS ||
            RegQueryValueBytes(mine, "Value", nullptr, &data) != ERROR_SUCCESS || data.empty() ||
            data.back() != '\0')
          ++badReads;
        RegCloseKey(mine);
        std::string name;
        // The result is not checked; the call only makes readers touch the hive root while it
        // changes.
        RegEnumKeyEx(HKEY_LOCAL_MACHINE, 0, &name);
      }
    });
  std::thread second([&] { EXPECT_TRUE(WriteKeys("Thread")); });
  for (int i = 1; i <= kRounds; ++i) EXPECT_EQ(RegSetStringValue(key, "Value", std::to_string(i)), ERROR_SUCCESS);
  second.join();
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(badReads.load(), 0);
  std::string data;
  ASSERT_EQ(RegQueryValueBytes(key, "Value", nullptr, &data), ERROR_SUCCESS);
  // The sets are sequential, so the last one, kRounds, must be what remains.
  EXPECT_EQ(data, std::to_string(kRounds) + '\0');
  EXPECT_EQ(SubKeysOf("Shared\\Thread").size(), static_cast<std::size_t>(kRounds));
  RegCloseKey(key);
}

}  // namespace
}  // namespace ss::registry
