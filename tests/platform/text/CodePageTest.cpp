/*
 * Checks conversion between UTF-16 or UTF-8 and a numbered code page, and the process-wide ANSI
 * code page, which starts at 936. A character the page cannot hold becomes '?', unreadable bytes
 * become U+FFFD, and an unknown page throws EError naming its number. The fixture sets the page
 * back to 936 after each case, since the whole process shares the setting.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/base/Errors.h"
#include "platform/text/Text.h"

namespace ss::text {
namespace {

// Restores the process-wide code page after each case that changes it.
class CodePageTest : public ::testing::Test {
 protected:
  void TearDown() override { SetAnsiCodePage(936); }
};

TEST_F(CodePageTest, DefaultsTo936) { EXPECT_EQ(AnsiCodePage(), 936u); }

TEST_F(CodePageTest, ChineseRoundTripsThrough936) {
  const std::string bytes = "\xb1\xb8\xb7\xdd";
  EXPECT_EQ(Utf16ToCodePage(u"备份", 936), bytes);
  EXPECT_EQ(CodePageToUtf16(bytes, 936), u"备份");
  EXPECT_EQ(Utf8ToAnsi("备份"), bytes);
  EXPECT_EQ(AnsiToUtf8(bytes), "备份");
  EXPECT_EQ(Utf16ToAnsi(u"路径 C:\\x"), "\xc2\xb7\xbe\xb6 C:\\x");
}

TEST_F(CodePageTest, UnrepresentableCharacterBecomesQuestionMark) {
  EXPECT_EQ(Utf16ToCodePage(u"a\u0e01b", 936), "a?b");  // Thai letter
  EXPECT_EQ(Utf16ToCodePage(u"\U0001F600", 936), "?");   // one '?' for a pair
  EXPECT_EQ(Utf16ToCodePage(u"备\u0e01份", 936), "\xb1\xb8?\xb7\xdd");
  // A lone low surrogate, with no high one before it, also becomes one '?'.
  EXPECT_EQ(Utf16ToCodePage(std::u16string{u'x', char16_t(0xDC00)}, 936), "x?");
  EXPECT_EQ(Utf16ToCodePage(u"\u00e9", 1252), "\xe9");
  EXPECT_EQ(Utf16ToCodePage(u"备", 1252), "?");
}

TEST_F(CodePageTest, UnreadableBytesBecomeReplacementCharacter) {
  EXPECT_EQ(CodePageToUtf16("a\xff" "b", 936), u"a\ufffd" "b");
  EXPECT_EQ(CodePageToUtf16("a\xb1", 936), u"a\ufffd");  // lead byte cut at the end
}

TEST_F(CodePageTest, EmptyInput) {
  EXPECT_EQ(Utf16ToCodePage(u"", 936), "");
  EXPECT_EQ(CodePageToUtf16("", 936), u"");
}

TEST_F(CodePageTest, LongTextCrossesConversionChunks) {
  std::u16string wide;
  // Every seventh of the 10000 characters (i = 0, 7, 14, ...) has no form in 936, so the round
  // trip must show '?' exactly at those places.
  for (int i = 0; i < 10000; ++i) wide += (i % 7 == 0) ? u'\u0e01' : u'备';
  const std::string bytes = Utf16ToCodePage(wide, 936);
  std::u16string expected;
  for (int i = 0; i < 10000; ++i) expected += (i % 7 == 0) ? u'?' : u'备';
  EXPECT_EQ(CodePageToUtf16(bytes, 936), expected);
}

TEST_F(CodePageTest, UnknownCodePageNamesItself) {
  try {
    Utf16ToCodePage(u"x", 12345);
    FAIL() << "no error";
  } catch (const EError& e) {
    EXPECT_NE(std::string(e.what()).find("12345"), std::string::npos) << e.what();
  }
  EXPECT_THROW(CodePageToUtf16("x", 12345), EError);
}

TEST_F(CodePageTest, SetAnsiCodePageChangesAnsiConversions) {
  SetAnsiCodePage(1252);
  EXPECT_EQ(AnsiCodePage(), 1252u);
  EXPECT_EQ(Utf8ToAnsi("caf\u00e9"), "caf\xe9");
  EXPECT_EQ(AnsiToUtf8("caf\xe9"), "caf\u00e9");
  SetAnsiCodePage(65001);
  // Under 65001 the ANSI form is UTF-8 itself, so the text passes through unchanged.
  EXPECT_EQ(Utf8ToAnsi("备份"), "备份");
}

// Four threads each convert 200 times at once; the page must read 936 throughout, as nothing
// changes it here.
TEST_F(CodePageTest, ConvertsFromManyThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(Utf8ToAnsi("备份"), "\xb1\xb8\xb7\xdd");
        EXPECT_EQ(AnsiCodePage(), 936u);
      }
    });
  for (auto& thread : threads) thread.join();
}

}  // namespace
}  // namespace ss::text
