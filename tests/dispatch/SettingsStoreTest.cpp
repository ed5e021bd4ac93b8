// The settings store's encoding rules, value by value.
#include <gtest/gtest.h>

#include "StoreHelpers.h"
#include "dispatch/SettingsStore.h"
#include "platform/base/Errors.h"
#include "support/TempSysRoot.h"

namespace ss::dispatch::test {
namespace {

// gtest builds a new fixture for each test, so every test gets its own TTempSysRoot, and the
// values put by one test are gone before the next one runs.
class SettingsStoreTest : public ::testing::Test {
 protected:
  ss::testing::TTempSysRoot FRoot;
};

// There are three ways to miss a value: no key (a fresh root), a missing section, and a section
// put without the value. Each must return the default passed in, not zero or an empty string.
TEST_F(SettingsStoreTest, MissingSectionsAndValuesReadAsTheDefault) {
  TSettingsStore store;
  EXPECT_TRUE(store.IsOpen()) << "the key is created when missing";
  EXPECT_TRUE(store.ReadSections().empty());
  EXPECT_EQ(store.ReadInteger("211", "Timeout", 7), 7);
  EXPECT_EQ(store.ReadString("211", "InterceptGUID", "none"), "none");
  EXPECT_TRUE(store.ReadBool("Settings", "RegisteredOnly", true));
  PutSection("211");
  EXPECT_EQ(store.ReadInteger("211", "Timeout", 7), 7) << "section without the value";
}

TEST_F(SettingsStoreTest, IntegersReadFromTheirText) {
  struct TCase {
    const char* Text;
    std::int32_t Expected;
  };
  // "0211" reads as decimal 211 and 2147483647 is the int32 maximum. Text that is not a number,
  // empty text, trailing characters and "99999999999" (more than 2147483647) each fall back to the
  // default 99.
  const TCase cases[] = {
      {"5000", 5000}, {"-3", -3},  {"0211", 211}, {"2147483647", 2147483647},
      {"abc", 99},    {"", 99},    {"12x", 99},   {"99999999999", 99},
  };
  TSettingsStore store;
  // One store stays open while the value is rewritten each round, so each read must see a write
  // made after the store was opened.
  for (const TCase& c : cases) {
    PutString("Settings", "Timeout", c.Text);
    EXPECT_EQ(store.ReadInteger("Settings", "Timeout", 99), c.Expected) << '"' << c.Text << '"';
  }
}

TEST_F(SettingsStoreTest, BooleansReadAsIntegersWithAnyNonZeroTrue) {
  struct TCase {
    const char* Text;
    bool WithDefaultFalse;
    bool WithDefaultTrue;
  };
  // "yes" is no integer, so it gives back the default: false with a false default, true with a
  // true default. Every integer other than 0, -1 included, reads as true.
  const TCase cases[] = {
      {"0", false, false}, {"1", true, true}, {"2", true, true}, {"-1", true, true}, {"yes", false, true},
  };
  TSettingsStore store;
  for (const TCase& c : cases) {
    PutString("Settings", "ShowHost", c.Text);
    EXPECT_EQ(store.ReadBool("Settings", "ShowHost", false), c.WithDefaultFalse) << c.Text;
    EXPECT_EQ(store.ReadBool("Settings", "ShowHost", true), c.WithDefaultTrue) << c.Text;
  }
}

TEST_F(SettingsStoreTest, TextsEndAtTheirFirstZeroAndExpandableTextsStayUnexpanded) {
  TSettingsStore store;
  // Passing the length 9 stores the zero byte and "tail" as well. The read stops at that zero and
  // returns "{AB}".
  PutString("211", "InterceptGUID", std::string("{AB}\0tail", 9));
  EXPECT_EQ(store.ReadString("211", "InterceptGUID", ""), "{AB}");
  // The value is stored with the expandable type and must come back as written, with %SystemRoot%
  // left in the text.
  PutString("211", "InterceptGUID", "%SystemRoot%\\x", registry::REG_EXPAND_SZ);
  EXPECT_EQ(store.ReadString("211", "InterceptGUID", ""), "%SystemRoot%\\x");
}

TEST_F(SettingsStoreTest, AValueOfAnotherTypeIsAnError) {
  PutDword("211", "ThreadCacheSize", 5);
  TSettingsStore store;
  // The unary + turns each lambda without captures into a plain function pointer, so both can sit
  // in one initializer list. Both the integer read and the string read of a DWORD must throw the
  // same message.
  for (auto read : {+[](TSettingsStore& s) { s.ReadInteger("211", "ThreadCacheSize", 10); },
                    +[](TSettingsStore& s) { s.ReadString("211", "ThreadCacheSize", ""); }}) {
    try {
      read(store);
      ADD_FAILURE() << "no error";
    } catch (const EError& e) {
      EXPECT_STREQ(e.what(), "Invalid data type for 'ThreadCacheSize'");
    }
  }
}

TEST_F(SettingsStoreTest, WritesStoreTextWithItsZeroAndCreateTheSection) {
  {
    TSettingsStore store;
    store.WriteInteger("5000", "Port", 5000);
    store.WriteInteger("5000", "Timeout", -5);
    store.WriteString("5000", "InterceptGUID", "");
    store.WriteBool("Settings", "ShowHost", true);
    store.WriteBool("Settings", "RegisteredOnly", false);
  }
  const TStoredSettings stored = Stored();
  // Integers and booleans are stored as text: -5 becomes "-5", true "1" and false "0". An empty
  // string is still written as a value.
  EXPECT_EQ(stored.at("5000"), Texts({{"Port", "5000"}, {"Timeout", "-5"}, {"InterceptGUID", ""}}));
  EXPECT_EQ(stored.at("Settings"), Texts({{"ShowHost", "1"}, {"RegisteredOnly", "0"}}));
}

TEST_F(SettingsStoreTest, SectionsComeInRegistryOrderAndEraseWithEverythingBelow) {
  PutString("8080", "Port", "8080");
  PutString("211", "Port", "211");
  PutString("1024", "Port", "1024");
  PutString("Settings\\Nested", "x", "y");
  TSettingsStore store;
  // The sections are in text order, not numeric order ("1024" < "211" < "8080"). "Settings" shows
  // up only because its nested key made it, and the nested key itself is not a section.
  EXPECT_EQ(store.ReadSections(), (std::vector<std::string>{"1024", "211", "8080", "Settings"}));
  // EraseSection returns true and takes the nested key with it.
  EXPECT_TRUE(store.EraseSection("Settings"));
  EXPECT_EQ(store.ReadSections(), (std::vector<std::string>{"1024", "211", "8080"}));
}

TEST_F(SettingsStoreTest, AnUnreadableStoreReadsEmptyAndRefusesWrites) {
  // The machine hive is overwritten with text that is no hive, so the store fails to open. Reads
  // then give empty results or defaults, and a write throws.
  ss::testing::TTempSysRoot::ReplaceFile(FRoot.HivePath("HKEY_LOCAL_MACHINE"), "this is no hive\n");
  TSettingsStore store;
  EXPECT_FALSE(store.IsOpen());
  EXPECT_TRUE(store.ReadSections().empty());
  EXPECT_EQ(store.ReadInteger("Settings", "Port", 211), 211);
  try {
    store.WriteInteger("211", "Port", 211);
    FAIL() << "no error";
  } catch (const EError& e) {
    EXPECT_STREQ(e.what(), "Failed to create key 211");
  }
}

}  // namespace
}  // namespace ss::dispatch::test
