/*
 * Exercises the registry calls over a temporary root: creating, opening, enumerating, querying,
 * setting and deleting keys and values, with names matched without case that keep their first
 * spelling, access carried by each handle, and handles that outlive a deleted key. Other tests
 * check the hive file itself. Every value type survives a reread after the file is replaced,
 * identical writes leave it untouched, an unparsable file is reported and left as it is, and
 * failed writes keep the old file and leave nothing partial behind. The fixture closes each handle
 * it recorded when a test ends.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "platform/registry/RegistryApi.h"
#include "support/TempSysRoot.h"

namespace ss::registry {
namespace {

// A fresh machine root per test, with verbs over HKEY_LOCAL_MACHINE.
class RegistryApiTest : public ::testing::Test {
 protected:
  // Tests that close a handle themselves pop it from FOpened so that it is not closed a second
  // time here.
  ~RegistryApiTest() override {
    for (HKEY key : FOpened) RegCloseKey(key);
  }

  // Creates or opens path with the given access and records the handle for teardown. A failure
  // marks the test failed but does not stop it.
  HKEY Create(std::string_view path, HKEY base = HKEY_LOCAL_MACHINE, REGSAM access = KEY_ALL_ACCESS) {
    HKEY key{};
    EXPECT_EQ(RegCreateKeyEx(base, path, access, &key), ERROR_SUCCESS) << path;
    FOpened.push_back(key);
    return key;
  }
  // Unlike Create, returns the result code so tests can check failures; only handles that opened
  // are recorded.
  LONG Open(std::string_view path, HKEY* key, HKEY base = HKEY_LOCAL_MACHINE, REGSAM access = KEY_READ) {
    const LONG rc = RegOpenKeyEx(base, path, access, key);
    if (rc == ERROR_SUCCESS) FOpened.push_back(*key);
    return rc;
  }
  void SetText(HKEY key, std::string_view name, std::string_view text) {
    ASSERT_EQ(RegSetStringValue(key, name, text), ERROR_SUCCESS) << name;
  }
  // Lists subkey names by index until the first index that fails.
  std::vector<std::string> SubKeys(HKEY key) {
    std::vector<std::string> names;
    std::string name;
    for (DWORD i = 0; RegEnumKeyEx(key, i, &name) == ERROR_SUCCESS; ++i) names.push_back(name);
    return names;
  }
  // Raw text of the local machine hive file, for checks on what reached disk.
  std::string HiveText() { return testing::TTempSysRoot::ReadFile(FRoot.HivePath("HKEY_LOCAL_MACHINE")); }

  testing::TTempSysRoot FRoot;
  std::vector<HKEY> FOpened;
};

TEST_F(RegistryApiTest, CreateOpensExistingKeysAndReportsWhich) {
  HKEY key{};
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Corvane\\Socket Server", KEY_ALL_ACCESS, &key, &disposition),
            ERROR_SUCCESS);
  // The first create makes all three levels and reports REG_CREATED_NEW_KEY.
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  RegCloseKey(key);
  // The same path in other case opens the existing key rather than adding siblings.
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "software\\corvane\\SOCKET SERVER", KEY_ALL_ACCESS, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(key);
  // Only one top-level key exists, so the case variants made no second one.
  EXPECT_EQ(SubKeys(HKEY_LOCAL_MACHINE), std::vector<std::string>{"SOFTWARE"});
  HKEY software{};
  ASSERT_EQ(Open("Software\\", &software), ERROR_SUCCESS) << "one trailing backslash is allowed";
  EXPECT_EQ(SubKeys(software), std::vector<std::string>{"Corvane"}) << "names keep the case they were made with";
}

TEST_F(RegistryApiTest, OpenRefusesWhatIsNotThere) {
  HKEY key{};
  EXPECT_EQ(Open("SOFTWARE", &key), ERROR_FILE_NOT_FOUND);
  // The output handle stays zero on failure.
  EXPECT_EQ(key, HKEY{});
  // An empty component between two backslashes is refused, unlike one trailing backslash.
  EXPECT_EQ(Open("a\\\\b", &key), ERROR_INVALID_PARAMETER);
  // A name one character longer than kMaxKeyNameLength is refused as a parameter error, not
  // reported as missing.
  EXPECT_EQ(Open(std::string(kMaxKeyNameLength + 1, 'k'), &key), ERROR_INVALID_PARAMETER);
  // An arbitrary value that no create or open returned is rejected as a handle.
  EXPECT_EQ(RegOpenKeyEx(HKEY{12345}, "", KEY_READ, &key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "", KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
  // No failed open creates the hive file.
  EXPECT_FALSE(std::filesystem::exists(FRoot.HivePath("HKEY_LOCAL_MACHINE"))) << "reading never writes";
}

TEST_F(RegistryApiTest, EnumeratesSubKeysByNameWithoutRegardToCase) {
  HKEY server = Create("SOFTWARE\\Corvane\\Socket Server");
  for (const char* name : {"8080", "Settings", "211", "1024", "apple", "Zoo"}) RegCloseKey(Create(name, server));
  // Names sort without regard to case, and 211 comes after 1024 because comparison is by
  // character, not by number.
  EXPECT_EQ(SubKeys(server), (std::vector<std::string>{"1024", "211", "8080", "apple", "Settings", "Zoo"}));
  std::string name;
  // Index 6 is one past the last of the six subkeys.
  EXPECT_EQ(RegEnumKeyEx(server, 6, &name), ERROR_NO_MORE_ITEMS);
  // values starts at 9 so the check shows RegQueryInfoKey wrote 0 rather than leaving the variable
  // alone.
  DWORD subKeys = 0, values = 9;
  EXPECT_EQ(RegQueryInfoKey(server, &subKeys, &values), ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 6u);
  EXPECT_EQ(values, 0u);
}

TEST_F(RegistryApiTest, StringValuesCountTheirTerminatingZero) {
  HKEY key = Create("K");
  SetText(key, "Port", "211");
  DWORD type = 0, size = 0;
  // The name matches without case, and a null data pointer asks only for the type and size.
  ASSERT_EQ(RegQueryValueEx(key, "port", &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // "211" takes four bytes with its zero.
  EXPECT_EQ(size, 4u);
  BYTE buffer[8];
  // A size of 3 is too small, so the call returns ERROR_MORE_DATA and writes 4 back into size.
  size = 3;
  EXPECT_EQ(RegQueryValueEx(key, "Port", &type, buffer, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 4u) << "the needed size comes back";
  size = 4;
  ASSERT_EQ(RegQueryValueEx(key, "Port", &type, buffer, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::memcmp(buffer, "211", 4), 0);
  EXPECT_EQ(RegQueryValueEx(key, "Missing", &type, buffer, &size), ERROR_FILE_NOT_FOUND);
  // A data buffer without a size pointer is refused.
  EXPECT_EQ(RegQueryValueEx(key, "Port", &type, buffer, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryApiTest, KeepsEveryValueTypeAcrossARereadFromDisk) {
  HKEY key = Create("Types");
  const DWORD number = 10;
  const std::string expand("%TEMP%\\x\0", 9), multi("a\0b\0\0", 5), binary("\x01\x00\xff", 3);
  // An empty name sets the key's default value, and the length 7 includes the terminating zero.
  ASSERT_EQ(RegSetValueEx(key, "", REG_SZ, reinterpret_cast<const BYTE*>("默认\0"), 7), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(key, "D", REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(key, "E", REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(expand.data()), static_cast<DWORD>(expand.size())), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(key, "M", REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi.data()), 5), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(key, "B", REG_BINARY, reinterpret_cast<const BYTE*>(binary.data()), 3), ERROR_SUCCESS);
  // A null buffer with size 0 stores a value with no data.
  ASSERT_EQ(RegSetValueEx(key, "Empty", REG_BINARY, nullptr, 0), ERROR_SUCCESS);
  // The file is read straight after the sets, so each set has already reached disk.
  const std::string text = HiveText();
  EXPECT_NE(text.find("\"D\"=dword:0000000a\n"), std::string::npos) << text;
  EXPECT_NE(text.find("@=\"默认\"\n"), std::string::npos) << text;

  // Another process rewrites the file with the same content: the hive is read again.
  testing::TTempSysRoot::ReplaceFile(FRoot.HivePath("HKEY_LOCAL_MACHINE"), text + "\n");
  struct TExpected {
    const char* Name;
    DWORD Type;
    std::string Data;
  };
  // "d" looks up "D" to check that case-insensitive matching still holds after the reread, and
  // each expected data holds exactly the bytes stored.
  for (const TExpected& e : {TExpected{"", REG_SZ, std::string("默认\0", 7)},
                             TExpected{"d", REG_DWORD, std::string("\x0a\0\0\0", 4)}, TExpected{"E", REG_EXPAND_SZ, expand},
                             TExpected{"M", REG_MULTI_SZ, multi}, TExpected{"B", REG_BINARY, binary},
                             TExpected{"Empty", REG_BINARY, ""}}) {
    DWORD type = 0;
    std::string data;
    ASSERT_EQ(RegQueryValueBytes(key, e.Name, &type, &data), ERROR_SUCCESS) << e.Name;
    EXPECT_EQ(type, e.Type) << e.Name;
    EXPECT_EQ(data, e.Data) << e.Name;
  }
  std::vector<std::string> names;
  std::string name;
  // Values enumerate in the order they were added, not in the sorted order used for subkeys.
  for (DWORD i = 0; RegEnumValue(key, i, &name) == ERROR_SUCCESS; ++i) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"", "D", "E", "M", "B", "Empty"})) << "values keep their order";
}

TEST_F(RegistryApiTest, StoringTheSameDataLeavesTheFileAlone) {
  HKEY key = Create("K");
  SetText(key, "Sockets", "1");
  const auto path = FRoot.HivePath("HKEY_LOCAL_MACHINE");
  const auto before = std::filesystem::last_write_time(path);
  // The hive file's inode; a write that changes the data replaces the file, so the inode differs.
  const auto inode = [&] {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_ino;
  };
  const auto inodeBefore = inode();
  // The same data under a name that differs only in case leaves both the modification time and the
  // inode as they were.
  SetText(key, "SOCKETS", "1");
  EXPECT_EQ(std::filesystem::last_write_time(path), before);
  EXPECT_EQ(inode(), inodeBefore);
  // Different data rewrites the file, which shows as a new inode.
  SetText(key, "Sockets", "0");
  EXPECT_NE(inode(), inodeBefore);
}

TEST_F(RegistryApiTest, ValueNamesMatchWithoutCaseAndKeepTheirFirstCase) {
  HKEY key = Create("K");
  SetText(key, "InterceptGUID", "a");
  // A name in other case replaces the data but keeps the first spelling, leaving one value.
  SetText(key, "interceptguid", "b");
  std::string name, data;
  ASSERT_EQ(RegEnumValue(key, 0, &name, nullptr, &data), ERROR_SUCCESS);
  EXPECT_EQ(name, "InterceptGUID");
  EXPECT_EQ(data, std::string("b\0", 2));
  EXPECT_EQ(RegEnumValue(key, 1, &name), ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryApiTest, DeletesValues) {
  HKEY key = Create("K");
  SetText(key, "Sockets", "1");
  // Deletion matches the name without case, and a second delete finds nothing.
  EXPECT_EQ(RegDeleteValue(key, "SOCKETS"), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueEx(key, "Sockets", nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValue(key, "Sockets"), ERROR_FILE_NOT_FOUND);
  // The deleted name is gone from the file as well.
  EXPECT_EQ(HiveText().find("Sockets"), std::string::npos);
}

TEST_F(RegistryApiTest, DeleteKeyIsRefusedWhileSubKeysRemain) {
  // Makes four nested keys at once; the handle is closed and dropped from FOpened at once.
  HKEY clsid = Create("CLSID\\{X}\\Implemented Categories\\{C}");
  RegCloseKey(clsid);
  FOpened.pop_back();
  // The key still has the subkey {C}, so deleting it is refused with ERROR_ACCESS_DENIED.
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "CLSID\\{X}\\Implemented Categories"), ERROR_ACCESS_DENIED);
  // Paths given to delete also match without case.
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "CLSID\\{x}\\implemented categories\\{c}"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "CLSID\\{X}\\Implemented Categories"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "CLSID\\{X}\\Implemented Categories"), ERROR_FILE_NOT_FOUND);
  // An empty path names the hive root, which cannot be deleted.
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED) << "the hive root stays";
  // Only the two deleted levels are gone; CLSID and {X} remain.
  EXPECT_EQ(SubKeys(HKEY_LOCAL_MACHINE), std::vector<std::string>{"CLSID"});
}

TEST_F(RegistryApiTest, HandlesOfDeletedKeysAndClosedHandles) {
  HKEY key = Create("Gone");
  ASSERT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "Gone"), ERROR_SUCCESS);
  // A handle to a deleted key stays open, but using it reports ERROR_KEY_DELETED.
  EXPECT_EQ(RegSetStringValue(key, "x", "y"), ERROR_KEY_DELETED);
  EXPECT_EQ(RegQueryValueEx(key, "x", nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
  HKEY below{};
  EXPECT_EQ(RegCreateKeyEx(key, "below", KEY_ALL_ACCESS, &below), ERROR_KEY_DELETED);
  EXPECT_TRUE(SubKeys(HKEY_LOCAL_MACHINE).empty()) << "nothing is made below a deleted key";

  HKEY other = Create("Other");
  ASSERT_EQ(RegCloseKey(other), ERROR_SUCCESS);
  FOpened.pop_back();
  // Closing the same handle again, or using it after close, reports ERROR_INVALID_HANDLE.
  EXPECT_EQ(RegCloseKey(other), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegSetStringValue(other, "x", "y"), ERROR_INVALID_HANDLE);
  // Closing the predefined root handle reports success.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST_F(RegistryApiTest, HandlesKeepTheAccessAskedFor) {
  RegCloseKey(Create("K"));
  FOpened.pop_back();
  HKEY readOnly{};
  ASSERT_EQ(Open("K", &readOnly, HKEY_LOCAL_MACHINE, KEY_READ), ERROR_SUCCESS);
  // KEY_READ gives no right to set or delete values or to create subkeys.
  EXPECT_EQ(RegSetStringValue(readOnly, "x", "y"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValue(readOnly, "x"), ERROR_ACCESS_DENIED);
  HKEY below{};
  EXPECT_EQ(RegCreateKeyEx(readOnly, "below", KEY_ALL_ACCESS, &below), ERROR_ACCESS_DENIED);
  HKEY writeOnly{};
  // KEY_SET_VALUE allows values to be set but not read or enumerated.
  ASSERT_EQ(Open("K", &writeOnly, HKEY_LOCAL_MACHINE, KEY_SET_VALUE), ERROR_SUCCESS);
  EXPECT_EQ(RegSetStringValue(writeOnly, "x", "y"), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueEx(writeOnly, "x", nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
  std::string name;
  EXPECT_EQ(RegEnumKeyEx(writeOnly, 0, &name), ERROR_ACCESS_DENIED);
}

TEST_F(RegistryApiTest, QueryValueReadsTheDefaultValueOfASubKey) {
  HKEY clsid = Create("CLSID");
  HKEY progId = Create("{X}\\ProgID", clsid);
  SetText(progId, "", "Test.Server");
  RegCloseKey(Create("{X}\\Control", clsid));
  HKEY numeric = Create("{X}\\Numeric", clsid);
  const DWORD one = 1;
  ASSERT_EQ(RegSetValueEx(numeric, "", REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4), ERROR_SUCCESS);

  // text starts non-empty to show that it is overwritten even when the result is empty.
  std::string text = "stale";
  // RegQueryValue reads the default value of the subkey named by a relative path, matched without
  // case, and returns the text without its terminating zero.
  EXPECT_EQ(RegQueryValue(clsid, "{x}\\progid", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, "Test.Server");
  EXPECT_EQ(RegQueryValue(clsid, "{X}\\Control", &text), ERROR_SUCCESS);
  EXPECT_EQ(text, "") << "a key without a default value reads as empty";
  EXPECT_EQ(RegQueryValue(clsid, "{X}\\Sockets", &text), ERROR_FILE_NOT_FOUND);
  // A default value that is not a string gives ERROR_INVALID_DATA.
  EXPECT_EQ(RegQueryValue(clsid, "{X}\\Numeric", &text), ERROR_INVALID_DATA);
}

TEST_F(RegistryApiTest, TheTwoHivesAreSeparateFiles) {
  HKEY classes{};
  // HKEY_CLASSES_ROOT has a file of its own, so nothing made under it shows under
  // HKEY_LOCAL_MACHINE.
  ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, "Test.Server\\Clsid", KEY_ALL_ACCESS, &classes),
            ERROR_SUCCESS);
  FOpened.push_back(classes);
  EXPECT_TRUE(SubKeys(HKEY_LOCAL_MACHINE).empty());
  EXPECT_EQ(SubKeys(HKEY_CLASSES_ROOT), std::vector<std::string>{"Test.Server"});
  const std::string text = testing::TTempSysRoot::ReadFile(FRoot.HivePath("HKEY_CLASSES_ROOT"));
  EXPECT_NE(text.find("[HKEY_CLASSES_ROOT\\Test.Server\\Clsid]"), std::string::npos) << text;
  // HiveFilePath reports the same path the temporary root uses for that hive.
  EXPECT_EQ(HiveFilePath(HKEY_CLASSES_ROOT), FRoot.HivePath("HKEY_CLASSES_ROOT").string());
}

TEST_F(RegistryApiTest, AnUnreadableHiveIsNeverOverwritten) {
  const auto path = FRoot.HivePath("HKEY_LOCAL_MACHINE");
  // The third line opens a quote it never closes, so parsing fails there.
  const std::string broken = "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\"Port\"=\"211\"\n\"Timeout\"=\"1\n";
  testing::TTempSysRoot::ReplaceFile(path, broken);

  HKEY key{};
  EXPECT_EQ(Open("SOFTWARE", &key), ERROR_FILE_NOT_FOUND) << "reads see the keys as missing";
  // HiveError starts with the file path and the failing line, here ":3: ".
  EXPECT_EQ(HiveError(HKEY_LOCAL_MACHINE).rfind(path.string() + ":3: ", 0), 0u) << HiveError(HKEY_LOCAL_MACHINE);
  // Writes are refused with ERROR_BADDB, so the unreadable file is not replaced by a hive built
  // from nothing.
  EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", KEY_ALL_ACCESS, &key), ERROR_BADDB);
  EXPECT_EQ(RegSetStringValue(HKEY_LOCAL_MACHINE, "x", "y"), ERROR_BADDB);
  // Deletion sees the key as missing, as reads do.
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(testing::TTempSysRoot::ReadFile(path), broken) << "the file is left byte for byte";

  // Mended by hand: the hive is read again.
  testing::TTempSysRoot::ReplaceFile(path, "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\"Port\"=\"211\"\n");
  // Reads work again once the file parses, and the error is cleared.
  EXPECT_EQ(Open("SOFTWARE", &key), ERROR_SUCCESS);
  EXPECT_EQ(HiveError(HKEY_LOCAL_MACHINE), "");
  // key was opened with Open's default KEY_READ.
  EXPECT_EQ(RegSetStringValue(key, "Timeout", "1"), ERROR_ACCESS_DENIED) << "opened for reading";
  // Writes are allowed again.
  RegCloseKey(Create("SOFTWARE\\New"));
}

TEST_F(RegistryApiTest, AWriteTheFileSystemRefusesFailsAndKeepsNothingHalfDone) {
  // The registry folder cannot be made: its parent is a plain file.
  std::filesystem::create_directories(FRoot.Path() / "var/lib");
  // var/lib/socketserver is a plain file, so the registry folder under it cannot be created.
  std::ofstream(FRoot.Path() / "var/lib/socketserver") << "not a folder";
  HKEY key{};
  // The create returns ERROR_CANTWRITE and no handle, and the following open shows the key was not
  // kept in memory either.
  EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE", KEY_ALL_ACCESS, &key), ERROR_CANTWRITE);
  EXPECT_EQ(key, HKEY{});
  EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

// Files this process writes may not grow past limit bytes while it lives
// (a write beyond fails with EFBIG instead of raising SIGXFSZ).
class TFileSizeLimit {
 public:
  // Saves the current limit and the SIGXFSZ action, ignores that signal, and lowers only the soft
  // limit while keeping the saved hard limit.
  explicit TFileSizeLimit(rlim_t limit) {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &FSaved), 0);
    FSavedAction = ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit lowered{limit, FSaved.rlim_max};
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
  }
  // Puts back the saved limit and signal action.
  ~TFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &FSaved);
    ::signal(SIGXFSZ, FSavedAction);
  }
  // Copying is deleted so that only one object restores the saved state.
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

 private:
  struct rlimit FSaved {};
  sighandler_t FSavedAction = SIG_DFL;
};

TEST_F(RegistryApiTest, AWriteCutShortKeepsTheHiveAndLeavesNoPartOfTheNewFile) {
  SetText(Create("SOFTWARE"), "Port", "211");
  const std::string before = HiveText();
  {
    // Eight bytes is less than the hive text already on disk, so writing the new file fails
    // partway through.
    TFileSizeLimit limit(8);
    HKEY key{};
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", KEY_ALL_ACCESS, &key), ERROR_CANTWRITE);
    EXPECT_EQ(key, HKEY{});
  }
  // The old file is unchanged.
  EXPECT_EQ(HiveText(), before);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(FRoot.HivePath("HKEY_LOCAL_MACHINE").parent_path()))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  // Only the hive and its lock file remain, so no part of the new file was left behind.
  EXPECT_EQ(names, (std::vector<std::string>{"HKEY_LOCAL_MACHINE.reg", "HKEY_LOCAL_MACHINE.reg.lock"}));
  HKEY key{};
  // The failed create left no key in memory either.
  EXPECT_EQ(Open("SOFTWARE\\New", &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryApiTest, RefusesKeysDeeperThanThePlatformAllows) {
  std::string path = "k";
  // Builds kMaxKeyDepth components, the deepest path allowed; for a limit of 3 it is k\k\k.
  for (std::size_t i = 1; i < kMaxKeyDepth; ++i) path += "\\k";
  HKEY deepest = Create(path);
  HKEY key{};
  // One more level under the deepest key goes past the limit.
  EXPECT_EQ(RegCreateKeyEx(deepest, "one-more", KEY_ALL_ACCESS, &key), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace ss::registry
