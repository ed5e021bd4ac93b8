// The accessor over the server's settings key, walked through the settings
// schema's own examples (the settings store itself is built on top later).
#include <gtest/gtest.h>

#include "platform/base/Errors.h"
#include "platform/registry/Registry.h"
#include "platform/text/Text.h"
#include "support/TempSysRoot.h"

namespace ss::registry {
namespace {

// The settings key, written from the root with a leading backslash for the accessor; the helpers
// that call the raw registry functions pass kSettingsKey + 1, which drops that backslash because
// those take a path below HKEY_LOCAL_MACHINE.
constexpr const char* kSettingsKey = "\\SOFTWARE\\Corvane\\Socket Server";

// Verbs in the settings store's terms: sections below the settings key,
// every value a string.
class RegistryTest : public ::testing::Test {
 protected:
  // Opens the section below the settings key on a fresh accessor, creating it when missing, and
  // writes the value as text. A failed open stops only this helper, because ASSERT_TRUE returns
  // from the void function it is in, and the calling test then goes on.
  void Put(const std::string& section, const char* name, const char* text) {
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(std::string(kSettingsKey) + "\\" + section, true));
    registry.WriteString(name, text);
  }
  // Stores a 4-byte number as REG_DWORD through the raw functions, bypassing the accessor.
  // ADwordValueIsTheWrongType needs such a value because the accessor refuses to read it as text
  // or as an integer.
  void PutDword(const std::string& section, const char* name, DWORD number) {
    HKEY key{};
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, std::string(kSettingsKey + 1) + "\\" + section, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    // 4 is the byte size of the DWORD passed as the data.
    ASSERT_EQ(RegSetValueEx(key, name, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // Opens the settings key as the store does (created when missing).
  void OpenStore() { ASSERT_TRUE(FStore.OpenKey(kSettingsKey, true)); }
  // A section that cannot be opened gives the default without looking at the value. Otherwise
  // ReadInteger decides: the tests expect the default for a missing value or for text that does
  // not convert, and an EError for a value that is not a string.
  std::int32_t ReadInt(const std::string& section, const char* name, std::int32_t defaultValue) {
    TRegistry registry;
    if (!registry.OpenKey(std::string(kSettingsKey) + "\\" + section, false)) return defaultValue;
    return registry.ReadInteger(name, defaultValue);
  }
  // A missing section reads as an empty string, the same as a missing value.
  std::string ReadText(const std::string& section, const char* name) {
    TRegistry registry;
    if (!registry.OpenKey(std::string(kSettingsKey) + "\\" + section, false)) return {};
    return registry.ReadString(name);
  }
  // The save: every section deleted, then the ports and switches written.
  void SaveDefaults(int port) {
    // Deleting every subkey of FStore's current key first is what drops the values of sections
    // that are not rewritten, such as the old Port and Timeout under Settings in
    // SettingsAloneGivesTheSinglePort. OpenStore must have run first, since the names come from
    // FStore's current key.
    for (const auto& name : FStore.GetKeyNames()) ASSERT_TRUE(FStore.DeleteKey(name)) << name;
    // The port becomes both the section's name and its Port value: port 211 writes section "211"
    // with Port "211".
    const std::string section = std::to_string(port);
    Put(section, "Port", section.c_str());
    Put(section, "ThreadCacheSize", "10");
    Put(section, "InterceptGUID", "");
    Put(section, "Timeout", "0");
    Put("Settings", "ShowHost", "0");
    Put("Settings", "RegisteredOnly", "1");
  }
  // Reads a value's raw bytes and type without the accessor, so the tests see the stored form with
  // its terminating zero. The markers "<no key>" and "<no value>" make a missing key or value show
  // up in the failure output instead of passing for empty data.
  std::string RawValue(const std::string& path, const char* name, DWORD* type) {
    HKEY key{};
    std::string data;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
    if (RegQueryValueBytes(key, name, type, &data) != ERROR_SUCCESS) data = "<no value>";
    RegCloseKey(key);
    return data;
  }

  // Each test gets its own temporary root, and HivePath finds the hive file inside it.
  // FirstStartOnAnEmptyHive expects that hive to start with no settings key.
  testing::TTempSysRoot FRoot;
  // Kept open on the settings key for a whole test, as the settings store would hold it. The
  // helpers use short-lived accessors of their own beside it.
  TRegistry FStore;
};

// On an empty hive, opening with create makes the settings key, lists no sections, and every read
// falls back to its default. A save of port 211 then leaves the sections "211" and "Settings",
// with every value stored as REG_SZ text including its terminating zero.
TEST_F(RegistryTest, FirstStartOnAnEmptyHive) {
  OpenStore();
  // CurrentPath carries no leading backslash, even though the key was opened with one.
  EXPECT_EQ(FStore.CurrentPath(), "SOFTWARE\\Corvane\\Socket Server");
  EXPECT_TRUE(FStore.GetKeyNames().empty());
  EXPECT_EQ(ReadInt("Settings", "Port", 211), 211);
  EXPECT_EQ(ReadInt("Settings", "ThreadCacheSize", 10), 10);
  EXPECT_EQ(ReadText("Settings", "InterceptGUID"), "");
  EXPECT_EQ(ReadInt("Settings", "RegisteredOnly", 1), 1);
  TRegistry again;
  // A second accessor opens without create, which proves the key was made in the hive and not only
  // in FStore's state.
  EXPECT_TRUE(again.OpenKey(kSettingsKey, false)) << "the settings key was made on disk";

  SaveDefaults(211);
  // Sections come back sorted as text, so "211" comes before "Settings" because digits sort before
  // letters.
  EXPECT_EQ(FStore.GetKeyNames(), (std::vector<std::string>{"211", "Settings"}));
  struct TStored {
    const char* Section;
    const char* Name;
    std::string Data;
  };
  // Each expected data string spells out the terminating zero: "211\0" with length 4 is three
  // digits plus the zero, and the empty InterceptGUID is the zero alone.
  for (const TStored& s : {TStored{"211", "Port", std::string("211\0", 4)},
                           TStored{"211", "ThreadCacheSize", std::string("10\0", 3)},
                           TStored{"211", "InterceptGUID", std::string("\0", 1)},
                           TStored{"211", "Timeout", std::string("0\0", 2)},
                           TStored{"Settings", "ShowHost", std::string("0\0", 2)},
                           TStored{"Settings", "RegisteredOnly", std::string("1\0", 2)}}) {
    DWORD type = REG_NONE;
    EXPECT_EQ(RawValue(std::string(kSettingsKey + 1) + "\\" + s.Section, s.Name, &type), s.Data) << s.Name;
    EXPECT_EQ(type, REG_SZ) << s.Name;
  }
}

// An older layout with a single Settings section holding Port and Timeout reads through the same
// calls. Saving it as port 5000 moves the port into a section of its own and drops the old values.
TEST_F(RegistryTest, SettingsAloneGivesTheSinglePort) {
  Put("Settings", "Port", "5000");
  Put("Settings", "Timeout", "30");
  OpenStore();
  EXPECT_EQ(FStore.GetKeyNames(), std::vector<std::string>{"Settings"});
  EXPECT_EQ(ReadInt("Settings", "Port", 211), 5000);
  EXPECT_EQ(ReadInt("Settings", "Timeout", 0), 30);
  EXPECT_EQ(ReadInt("Settings", "ThreadCacheSize", 10), 10);

  SaveDefaults(5000);
  EXPECT_EQ(FStore.GetKeyNames(), (std::vector<std::string>{"5000", "Settings"}));
  TRegistry settings;
  ASSERT_TRUE(settings.OpenKey(std::string(kSettingsKey) + "\\Settings", false));
  // Value names come back in the order they were written, ShowHost before RegisteredOnly, not
  // sorted by name.
  EXPECT_EQ(settings.GetValueNames(), (std::vector<std::string>{"ShowHost", "RegisteredOnly"}))
      << "the old Port and Timeout went with the deleted section";
  EXPECT_EQ(ReadInt("5000", "Port", 0), 5000);
}

// A DWORD value is not converted. ReadInteger and ReadString both throw an EError that names the
// value, while the string value beside it still reads.
TEST_F(RegistryTest, ADwordValueIsTheWrongType) {
  PutDword("211", "ThreadCacheSize", 10);
  Put("211", "Port", "211");
  OpenStore();
  try {
    // The default 10 is not returned here: the type mismatch throws out of ReadInteger instead.
    ReadInt("211", "ThreadCacheSize", 10);
    FAIL() << "no error";
  } catch (const EError& e) {
    EXPECT_STREQ(e.what(), "Invalid data type for 'ThreadCacheSize'");
  }
  EXPECT_THROW(ReadText("211", "ThreadCacheSize"), EError);
  EXPECT_EQ(ReadInt("211", "Port", 0), 211) << "string values beside it still read";
}

// Sections are sorted as text, not as numbers: "1024", "211", "8080" because the comparison goes
// character by character ('1' < '2' < '8'). Key and value names are matched without regard to
// letter case.
TEST_F(RegistryTest, PortSubKeysEnumerateByNameAsText) {
  Put("8080", "Port", "8080");
  Put("Settings", "ShowHost", "1");
  Put("211", "Port", "211");
  Put("1024", "Port", "1024");
  OpenStore();
  EXPECT_EQ(FStore.GetKeyNames(), (std::vector<std::string>{"1024", "211", "8080", "Settings"}));
  TRegistry lower;
  EXPECT_TRUE(lower.OpenKey(std::string(kSettingsKey) + "\\settings", false)) << "case of letters is ignored";
  EXPECT_EQ(lower.ReadInteger("SHOWHOST", 0), 1);
}

// A section named "0211" converts to port 211 through TryStrToInt. The save then writes it under
// "211", so the name with the leading zeros is gone.
TEST_F(RegistryTest, APortNamedWithLeadingZeros) {
  Put("0211", "Timeout", "5");
  OpenStore();
  const auto names = FStore.GetKeyNames();
  ASSERT_EQ(names, std::vector<std::string>{"0211"});
  std::int32_t port = 0;
  ASSERT_TRUE(text::TryStrToInt(names[0], port));
  EXPECT_EQ(port, 211);
  SaveDefaults(port);
  EXPECT_EQ(FStore.GetKeyNames(), (std::vector<std::string>{"211", "Settings"}));
}

// Text that does not convert gives the default: "half an hour" gives 0, "word" gives 1 and the
// empty string gives 10. "2" reads as 2 even though ShowHost serves as a switch, so the range is
// not checked.
TEST_F(RegistryTest, IntegerTextsThatDoNotConvertGiveTheDefault) {
  Put("Settings", "Timeout", "half an hour");
  Put("Settings", "ShowHost", "2");
  Put("Settings", "RegisteredOnly", "word");
  Put("Settings", "ThreadCacheSize", "");
  EXPECT_EQ(ReadInt("Settings", "Timeout", 0), 0);
  EXPECT_EQ(ReadInt("Settings", "ShowHost", 0), 2);
  EXPECT_EQ(ReadInt("Settings", "RegisteredOnly", 1), 1);
  EXPECT_EQ(ReadInt("Settings", "ThreadCacheSize", 10), 10);
}

// A REG_EXPAND_SZ value is read with no variable expansion and stops at its first zero byte. A
// REG_SZ value without a terminating zero still reads whole, a missing value reads as "", and
// ValueExists ignores letter case, so "e" finds "E".
TEST_F(RegistryTest, ReadStringTakesExpandableTextUnexpandedUpToItsFirstZero) {
  HKEY key{};
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "K", KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  // 12 is the byte count: six for "%PATH%", one zero, four for "tail" and one more zero.
  ASSERT_EQ(RegSetValueEx(key, "E", REG_EXPAND_SZ, reinterpret_cast<const BYTE*>("%PATH%\0tail\0"), 12),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(key, "NoZero", REG_SZ, reinterpret_cast<const BYTE*>("abc"), 3), ERROR_SUCCESS);
  RegCloseKey(key);
  TRegistry registry;
  // "\\K" starts at the root, so it opens the key just made directly under HKEY_LOCAL_MACHINE.
  ASSERT_TRUE(registry.OpenKey("\\K", false));
  EXPECT_EQ(registry.ReadString("E"), "%PATH%");
  EXPECT_EQ(registry.ReadString("NoZero"), "abc");
  EXPECT_EQ(registry.ReadString("Missing"), "");
  EXPECT_TRUE(registry.ValueExists("e"));
  EXPECT_FALSE(registry.ValueExists("Missing"));
}

// A path without a leading backslash is taken relative to the current key. A failed open keeps the
// previous key. After CloseKey there is no current key, and listing, reading and HasSubKeys give
// empty results instead of acting on the root.
TEST_F(RegistryTest, PathsAreRelativeToTheCurrentKeyUnlessTheyStartAtTheRoot) {
  OpenStore();
  ASSERT_TRUE(FStore.OpenKey("211", true));
  EXPECT_EQ(FStore.CurrentPath(), "SOFTWARE\\Corvane\\Socket Server\\211");
  // CreateKey makes the relative name under the current key without moving to it. KeyExists then
  // finds it both by the relative name and by the full path.
  FStore.CreateKey("Nested");
  EXPECT_TRUE(FStore.KeyExists("Nested"));
  EXPECT_TRUE(FStore.KeyExists("\\SOFTWARE\\Corvane\\Socket Server\\211\\Nested"));
  EXPECT_FALSE(FStore.OpenKey("Missing", false));
  EXPECT_EQ(FStore.CurrentPath(), "SOFTWARE\\Corvane\\Socket Server\\211") << "a failed open keeps the current key";
  ASSERT_TRUE(FStore.OpenKey("\\SOFTWARE", false));
  // A path with a leading backslash opens from the root whatever the current key is. Only the one
  // child made by OpenStore exists there in this hive.
  EXPECT_EQ(FStore.GetKeyNames(), std::vector<std::string>{"Corvane"});
  FStore.CloseKey();
  EXPECT_EQ(FStore.CurrentKey(), HKEY{});
  EXPECT_TRUE(FStore.GetKeyNames().empty()) << "no current key lists nothing, not the root";
  EXPECT_EQ(FStore.ReadString("Port"), "");
  EXPECT_FALSE(FStore.HasSubKeys());
}

// DeleteKey removes the key together with its whole subtree, here two levels deep under 211\a\b. A
// second delete returns false because the key is gone.
TEST_F(RegistryTest, DeleteKeyTakesEverythingBelowIt) {
  Put("211\\a\\b", "x", "1");
  Put("211\\c", "x", "1");
  Put("211", "Port", "211");
  OpenStore();
  EXPECT_TRUE(FStore.DeleteKey("211"));
  EXPECT_TRUE(FStore.GetKeyNames().empty());
  EXPECT_FALSE(FStore.DeleteKey("211"));
}

// Failed writes throw an EError whose message names the value or key. With no current key
// WriteString fails, and an accessor constructed with KEY_READ can open the key but can neither
// write a value nor create a subkey.
TEST_F(RegistryTest, WriteFailuresRaiseTheAccessorsErrors) {
  OpenStore();
  FStore.CloseKey();
  try {
    FStore.WriteString("Port", "211");
    FAIL() << "no error";
  } catch (const EError& e) {
    EXPECT_STREQ(e.what(), "Failed to set data for 'Port'");
  }
  TRegistry readOnly(KEY_READ);
  ASSERT_TRUE(readOnly.OpenKey(kSettingsKey, false));
  EXPECT_THROW(readOnly.WriteString("Port", "211"), EError);
  try {
    readOnly.CreateKey("211");
    FAIL() << "no error";
  } catch (const EError& e) {
    EXPECT_STREQ(e.what(), "Failed to create key 211");
  }
}

// A hive file the parser rejects is read as having no settings key. Reads give their defaults,
// writes throw the accessor's errors, the file is left untouched, and HiveError points at the
// file's second line.
TEST_F(RegistryTest, AnUnparsableHiveFailsWritesWithTheAccessorsErrors) {
  const auto path = FRoot.HivePath("HKEY_LOCAL_MACHINE");
  const std::string broken = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\Socket Server\\8080]\n\"Port\"=8080\n";
  testing::TTempSysRoot::ReplaceFile(path, broken);
  // Opening with create returns false instead of throwing, so the store can still start on
  // defaults.
  EXPECT_FALSE(FStore.OpenKey(kSettingsKey, true));
  EXPECT_TRUE(FStore.GetKeyNames().empty()) << "the settings key reads as missing: one default port";
  EXPECT_EQ(ReadInt("Settings", "Port", 211), 211);
  TRegistry writer;
  try {
    writer.CreateKey(std::string(kSettingsKey) + "\\211");
    FAIL() << "no error";
  } catch (const EError& e) {
    // The message repeats the path as it was given, leading backslash included.
    EXPECT_EQ(std::string(e.what()), std::string("Failed to create key ") + kSettingsKey + "\\211");
  }
  try {
    writer.OpenKey("\\", false);
    // The write must fail even with the root open as the current key, because the hive did not
    // parse.
    writer.WriteString("Port", "211");
    FAIL() << "no error";
  } catch (const EError& e) {
    EXPECT_STREQ(e.what(), "Failed to set data for 'Port'");
  }
  // The failed writes leave the broken file exactly as it was, so a failed save loses nothing.
  EXPECT_EQ(testing::TTempSysRoot::ReadFile(path), broken);
  // HiveError reports the file as "path:2:", the line holding the Port entry.
  EXPECT_NE(HiveError(HKEY_LOCAL_MACHINE).find(path.string() + ":2:"), std::string::npos);
}

}  // namespace
}  // namespace ss::registry
