// The registry's generation numbers and read scopes, as caches of what was
// read from it rely on them: a change made here or by another process is
// seen, a scope reads one tree and its own thread's changes.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/registry/RegistryApi.h"
#include "platform/registry/RegistryGeneration.h"
#include "support/TempSysRoot.h"

namespace ss::registry {
namespace {

class RegistryGenerationTest : public ::testing::Test {
 protected:
  void SetUp() override { Set("Start"); }

  // HKEY_CLASSES_ROOT\Class "Path", set through the registry calls.
  static void Set(const std::string& text) {
    HKEY key{};
    ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, "Class", KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetStringValue(key, "Path", text), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // The same value, set by "another process".
  void SetElsewhere(const std::string& text) {
    FRoot.EditHiveAsAnotherProcess("HKEY_CLASSES_ROOT", [&](TKeyNode& root) {
      root.AddSubKey("Class").SetValue("Path", REG_SZ, text + '\0');
    });
  }
  static std::string Get() {
    HKEY key{};
    std::string data;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, "Class", KEY_READ, &key) != ERROR_SUCCESS) return "(no key)";
    RegQueryValueBytes(key, "Path", nullptr, &data);
    RegCloseKey(key);
    return data.empty() ? data : data.substr(0, data.size() - 1);
  }
  static std::uint64_t Generation() { return RegistryGeneration(HKEY_CLASSES_ROOT); }

  ss::testing::TTempSysRoot FRoot;
};

TEST_F(RegistryGenerationTest, ChangesWithEveryChangeOfTheHiveAndOnlyThen) {
  const std::uint64_t first = Generation();
  EXPECT_NE(first, 0u);
  EXPECT_EQ(Generation(), first) << "nothing changed";
  EXPECT_EQ(Get(), "Start");
  EXPECT_EQ(Generation(), first) << "reads change nothing";

  Set("Here");
  const std::uint64_t afterOwn = Generation();
  EXPECT_NE(afterOwn, first);

  SetElsewhere("Elsewhere");
  const std::uint64_t afterOther = Generation();
  EXPECT_NE(afterOther, afterOwn);
  EXPECT_EQ(Get(), "Elsewhere");
  EXPECT_EQ(Generation(), afterOther);

  // A change of the other hive is not a change of this one.
  HKEY key{};
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Other", KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(Generation(), afterOther);
  EXPECT_EQ(RegistryGeneration(HKEY{12345}), 0u) << "not a root";
}

TEST_F(RegistryGenerationTest, AReadScopeReadsOneTreeAndItsOwnChanges) {
  {
    const TRegistryReadScope scope(HKEY_CLASSES_ROOT);
    const std::uint64_t pinned = Generation();
    SetElsewhere("Elsewhere");
    EXPECT_EQ(Get(), "Start") << "another process's change waits for the scope's end";
    EXPECT_EQ(Generation(), pinned);
    {
      const TRegistryReadScope nested(HKEY_CLASSES_ROOT);
      EXPECT_EQ(Get(), "Start") << "a nested scope keeps the outer pin";
    }
    EXPECT_EQ(Get(), "Start");

    // Another thread is not pinned.
    std::string seen;
    std::thread other([&] { seen = Get(); });
    other.join();
    EXPECT_EQ(seen, "Elsewhere");

    // A change of this thread starts from the newest file and is seen at once.
    Set("Here");
    EXPECT_NE(Generation(), pinned);
    EXPECT_EQ(Get(), "Here");
  }
  EXPECT_EQ(Get(), "Here");
  SetElsewhere("Later");
  EXPECT_EQ(Get(), "Later") << "after the scope, changes are seen again";
}

TEST_F(RegistryGenerationTest, ThreadsReadingWhileTheHiveChangesSeeEveryChangeInTheEnd) {
  std::atomic<bool> done{false};
  std::atomic<int> badReads{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&, t] {
      while (!done.load()) {
        const TRegistryReadScope scope(HKEY_CLASSES_ROOT);
        const std::uint64_t pinned = Generation();
        const std::string first = Get();
        if (Get() != first || Generation() != pinned || first.empty()) ++badReads;
        if (t == 0) std::this_thread::yield();
      }
    });
  }
  for (int i = 0; i < 40; ++i) {
    if (i % 2 == 0) Set("Here " + std::to_string(i));
    else SetElsewhere("Elsewhere " + std::to_string(i));
  }
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(badReads.load(), 0);
  EXPECT_EQ(Get(), "Elsewhere 39");
}

}  // namespace
}  // namespace ss::registry
