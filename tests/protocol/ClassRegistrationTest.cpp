// Reading class registrations: the value the registered-only test reads, and
// the scan behind the server list, against a registry of the test's own.
#include <gtest/gtest.h>

#include "platform/com/ComTypes.h"
#include "platform/registry/RegistryApi.h"
#include "protocol/ClassRegistration.h"
#include "support/TempSysRoot.h"

namespace ss::protocol::test {
namespace {

namespace reg = ss::registry;

// Each case runs in its own temporary system root, so the registry it writes is the test's own and
// is empty at the start.
class ClassRegistrationTest : public ::testing::Test {
 protected:
  static constexpr char kClass[] = "{0A1B2C3D-0000-4000-8000-000000000001}";

  // Creates the key, with its parents if needed, and sets a string value; a failing step records a
  // fatal failure and returns from the helper.
  void SetString(const std::string& path, const std::string& name, const std::string& text) {
    reg::HKEY key{};
    ASSERT_EQ(reg::RegCreateKeyEx(reg::HKEY_CLASSES_ROOT, path, reg::KEY_ALL_ACCESS, &key), reg::ERROR_SUCCESS);
    ASSERT_EQ(reg::RegSetStringValue(key, name, text), reg::ERROR_SUCCESS);
    reg::RegCloseKey(key);
  }
  void SetDword(const std::string& path, const std::string& name, reg::DWORD value) {
    reg::HKEY key{};
    ASSERT_EQ(reg::RegCreateKeyEx(reg::HKEY_CLASSES_ROOT, path, reg::KEY_ALL_ACCESS, &key), reg::ERROR_SUCCESS);
    // The DWORD is written as its 4 raw bytes with type REG_DWORD, giving a value that is not a
    // string.
    ASSERT_EQ(reg::RegSetValueEx(key, name, reg::REG_DWORD, reinterpret_cast<const reg::BYTE*>(&value), 4),
              reg::ERROR_SUCCESS);
    reg::RegCloseKey(key);
  }
  // A class the server list would offer, apart from the registration test.
  void RegisterListed(const std::string& classKey) {
    // The class gets the four subkeys, each with default value "x", that the scan needs in order
    // to list it; the cases then add or remove parts.
    for (const char* sub : {"ProgID", "TypeLib", "Version", "Corvane Fennock"}) {
      SetString("CLSID\\" + classKey + "\\" + sub, "", "x");
    }
  }
  static com::CLSID ClassId() { return com::MakeGuid("0A1B2C3D-0000-4000-8000-000000000001"); }

  ss::testing::TTempSysRoot FRoot;
};

TEST_F(ClassRegistrationTest, RegistrationValueReadsAsTheTestReadsIt) {
  const std::string key = std::string("CLSID\\") + kClass;
  SetString(key, "Sockets", "1");
  // The lengths 300 and 255 sit on either side of the 256-byte limit that the reads below check.
  SetString(key, "Long", std::string(300, 'x'));
  SetString(key, "Exact", std::string(255, 'y'));
  SetDword(key, "Number", 1);
  EXPECT_EQ(ReadClassRegistrationValue(ClassId(), "Sockets"), "1");
  EXPECT_EQ(ReadClassRegistrationValue(ClassId(), "sockets"), "1") << "names ignore case";
  EXPECT_EQ(ReadClassRegistrationValue(ClassId(), "Long"), "") << "longer than 256 bytes";
  EXPECT_EQ(ReadClassRegistrationValue(ClassId(), "Exact"), std::string(255, 'y')) << "255 and its zero fit";
  EXPECT_EQ(ReadClassRegistrationValue(ClassId(), "Number"), "") << "not a string";
  EXPECT_EQ(ReadClassRegistrationValue(ClassId(), "Missing"), "");
  // A class that was never registered reads as empty, like a missing value.
  EXPECT_EQ(ReadClassRegistrationValue(com::MakeGuid("0A1B2C3D-0000-4000-8000-0000000000FF"), "Sockets"), "");
}

// The value is kept between creations; every change of it is seen next time.
TEST_F(ClassRegistrationTest, RegistrationValueFollowsEveryChange) {
  const std::string key = std::string("CLSID\\") + kClass;
  EXPECT_EQ(ReadClassRegistrationValue(ClassId(), "Sockets"), "");
  SetString(key, "Sockets", "1");
  EXPECT_EQ(ReadClassRegistrationValue(ClassId(), "Sockets"), "1");
  EXPECT_EQ(ReadClassRegistrationValue(ClassId(), "Sockets"), "1");
  // The hive is changed as another process would change it, and the next read must see this, so no
  // value kept from an earlier read may be returned. The REG_SZ data carries its own terminating
  // zero.
  FRoot.EditHiveAsAnotherProcess("HKEY_CLASSES_ROOT", [](reg::TKeyNode& root) {
    root.AddSubKey("CLSID").AddSubKey(kClass).SetValue("Sockets", reg::REG_SZ, std::string("0") + '\0');
  });
  EXPECT_EQ(ReadClassRegistrationValue(ClassId(), "Sockets"), "0") << "changed by another process";
  FRoot.EditHiveAsAnotherProcess("HKEY_CLASSES_ROOT",
                                 [](reg::TKeyNode& root) { root.FindSubKey("CLSID")->RemoveSubKey(kClass); });
  EXPECT_EQ(ReadClassRegistrationValue(ClassId(), "Sockets"), "") << "the class removed";
  SetString(key, "Sockets", "1");
  EXPECT_EQ(ReadClassRegistrationValue(ClassId(), "Sockets"), "1") << "and registered again here";
}

TEST_F(ClassRegistrationTest, ServerListScanKeepsRegisteredServersOnly) {
  struct TCase {
    const char* Key;
    const char* How;
    bool Listed;         // without a check value
    bool ListedSockets;  // with "Sockets"
  };
  const TCase cases[] = {
      {"{0A1B2C3D-0000-4000-8000-000000000001}", "value", true, true},
      {"{0A1B2C3D-0000-4000-8000-000000000002}", "subkey", true, true},
      {"{0A1B2C3D-0000-4000-8000-000000000003}", "value 0", true, false},
      {"{0A1B2C3D-0000-4000-8000-000000000004}", "none", true, false},
      {"{0A1B2C3D-0000-4000-8000-000000000005}", "control", false, false},
      {"{0A1B2C3D-0000-4000-8000-000000000006}", "no version", false, false},
  };
  // The cases build each layout: the check value as a value, as the default of a subkey, set to
  // "0", absent, next to a Control subkey, or with Version deleted.
  for (const TCase& c : cases) {
    const std::string key = std::string("CLSID\\") + c.Key;
    RegisterListed(c.Key);
    const std::string how = c.How;
    // The control case also has Sockets set to 1, so its Control subkey alone keeps it off both
    // lists.
    if (how == "value" || how == "control") SetString(key, "Sockets", "1");
    if (how == "subkey") SetString(key + "\\Sockets", "", "1");
    if (how == "value 0") SetString(key, "Sockets", "0");
    if (how == "control") SetString(key + "\\Control", "", "");
    if (how == "no version") {
      reg::HKEY classKey{};
      ASSERT_EQ(reg::RegOpenKeyEx(reg::HKEY_CLASSES_ROOT, key, reg::KEY_ALL_ACCESS, &classKey), reg::ERROR_SUCCESS);
      reg::RegDeleteKey(classKey, "Version");
      reg::RegCloseKey(classKey);
    }
  }
  std::vector<std::string> all;
  std::vector<std::string> sockets;
  for (const TCase& c : cases) {
    if (c.Listed) all.push_back(c.Key);
    if (c.ListedSockets) sockets.push_back(c.Key);
  }
  // With an empty name every class that has the needed subkeys is kept, including "value 0" and
  // "none"; with "Sockets" only a value or subkey reading 1 counts. The scan's order must match
  // the table's, which is also the sorted order of the keys.
  EXPECT_EQ(ScanServerClassKeys(""), all);
  EXPECT_EQ(ScanServerClassKeys("Sockets"), sockets);
}

// With no class keys at all, both scans return nothing.
TEST_F(ClassRegistrationTest, ServerListScanWithoutClassesIsEmpty) {
  EXPECT_TRUE(ScanServerClassKeys("").empty());
  EXPECT_TRUE(ScanServerClassKeys("Sockets").empty());
}

}  // namespace
}  // namespace ss::protocol::test
