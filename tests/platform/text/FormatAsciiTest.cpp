/*
 * Checks printf-style Format, including a 5000-character result, and the ASCII-only case folding
 * of AsciiLower, EqualsNoCase and CompareNoCase on narrow and UTF-16 text.
 */
#include <gtest/gtest.h>

#include "platform/text/Text.h"

namespace ss::text {
namespace {

TEST(Format, FormatsLikePrintf) {
  EXPECT_EQ(Format("打开 %d 端口  发生: %s 错误", 211, "x"), "打开 211 端口  发生: x 错误");
  EXPECT_EQ(Format("Invalid data type for '%s'", "ThreadCacheSize"),
            "Invalid data type for 'ThreadCacheSize'");
  EXPECT_EQ(Format("%s", ""), "");
  EXPECT_EQ(Format("%08x", 10u), "0000000a");
}

TEST(Format, LongOutputIsNotCut) {
  const std::string big(5000, 'x');
  EXPECT_EQ(Format("<%s>", big.c_str()), "<" + big + ">");
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(AsciiLower('A'), 'a');
  EXPECT_EQ(AsciiLower('Z'), 'z');
  EXPECT_EQ(AsciiLower('['), '[');
  EXPECT_EQ(AsciiLower('@'), '@');
  // A byte above 0x7F, such as 0xC9, is left as it is.
  EXPECT_EQ(AsciiLower('\xc9'), '\xc9');
}

TEST(AsciiCase, EqualsNoCase) {
  EXPECT_TRUE(EqualsNoCase("Settings", "SETTINGS"));
  EXPECT_TRUE(EqualsNoCase("", ""));
  EXPECT_FALSE(EqualsNoCase("Setting", "Settings"));
  EXPECT_FALSE(EqualsNoCase("[", "{"));
  EXPECT_TRUE(EqualsNoCase("\xb1\xb8\xb7\xdd", "\xb1\xb8\xb7\xdd"));
  EXPECT_FALSE(EqualsNoCase("\xc9", "\xe9"));  // no folding outside ASCII
  EXPECT_TRUE(EqualsNoCase(u"Port", u"pORT"));
  EXPECT_FALSE(EqualsNoCase(u"\u00c9", u"\u00e9"));
}

TEST(AsciiCase, CompareNoCaseOrders) {
  EXPECT_EQ(CompareNoCase("abc", "ABC"), 0);
  // Comparison goes character by character after folding, not by numeric value: '2' is below '8',
  // so "211" sorts before "8080".
  EXPECT_LT(CompareNoCase("211", "8080"), 0);
  EXPECT_LT(CompareNoCase("8080", "Settings"), 0);
  EXPECT_LT(CompareNoCase("apple", "Banana"), 0);
  EXPECT_GT(CompareNoCase("Zeta", "alpha"), 0);
  // A text that is a prefix of the other, after folding, sorts first.
  EXPECT_LT(CompareNoCase("Set", "settings"), 0);
  EXPECT_GT(CompareNoCase("\xb1", "z"), 0);  // bytes compare unsigned
}

}  // namespace
}  // namespace ss::text
