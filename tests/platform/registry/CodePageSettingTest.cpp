/*
 * Checks that ReadAnsiCodePage returns the ACP string stored under kCodePageKey as a number, and
 * returns 936 when that value is missing, unparsable, out of range or not a string. Each test
 * writes into its own temporary system root, which the fixture holds.
 */
#include <gtest/gtest.h>

#include "platform/registry/CodePageSetting.h"
#include "platform/registry/Registry.h"
#include "support/TempSysRoot.h"

namespace ss::registry {
namespace {

class CodePageSettingTest : public ::testing::Test {
 protected:
  // Writes text as the ACP string and creates kCodePageKey if needed. The assertion ends only this
  // helper when the key cannot be opened.
  void StoreAcp(const char* text) {
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKey(kCodePageKey, true));
    registry.WriteString("ACP", text);
  }
  testing::TTempSysRoot FRoot;
};

TEST_F(CodePageSettingTest, DefaultsTo936WhenAbsent) { EXPECT_EQ(ReadAnsiCodePage(), 936u); }

TEST_F(CodePageSettingTest, ReadsTheStoredText) {
  StoreAcp("1252");
  EXPECT_EQ(ReadAnsiCodePage(), 1252u);
}

TEST_F(CodePageSettingTest, FallsBackTo936WhenUnreadable) {
  for (const char* text : {"", "cp1252", "0", "-1", "12345"}) {
    StoreAcp(text);
    EXPECT_EQ(ReadAnsiCodePage(), 936u) << '"' << text << '"';
  }
  HKEY key{};
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kCodePageKey + 1, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  const DWORD number = 1252;
  // Replaces the string with a DWORD that holds a usable number, so the fallback can only come
  // from the value's type.
  ASSERT_EQ(RegSetValueEx(key, "ACP", REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(ReadAnsiCodePage(), 936u) << "a value of another type";
}

}  // namespace
}  // namespace ss::registry
