/*
 * Checks TProfileText, which parses profile text in a given code page: lookups by section and key,
 * edits that change only the lines they must, removal of keys and sections, and CutPoint. Lookup
 * and edit cases are table rows run by gtest value-parameterised suites. PrintTo and the naming
 * lambda make each row appear under its Name in test names and failures. The rows cover case
 * folding, trimming, first-match rules, missing final newlines and double-byte characters whose
 * second byte is an ASCII character.
 */
#include <gtest/gtest.h>

#include "platform/ini/ProfileText.h"

namespace ss::ini {
namespace {

// The code page passed to every TProfileText and CutPoint call here, except the two CutPoint cases
// that pass their own.
constexpr std::uint32_t kGbk = 936;

// A new TProfileText for each lookup. It returns nullopt when the section or key is absent.
std::optional<std::string> Find(std::string_view text, std::string_view section, std::string_view key) {
  return TProfileText(text, kGbk).Find(section, key);
}

struct TLookup {
  const char* Name;
  const char* Text;
  const char* Section;
  const char* Key;
  std::optional<std::string> Expected;
};
// A case prints as its name.
void PrintTo(const TLookup& c, std::ostream* out) { *out << c.Name; }

class ProfileLookup : public ::testing::TestWithParam<TLookup> {};

// Only the first matching section is searched. Text after a header's "]" is ignored, and a "]"
// inside a double-byte character is part of the name.
TEST_P(ProfileLookup, FindsTheValue) {
  EXPECT_EQ(Find(GetParam().Text, GetParam().Section, GetParam().Key), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Ini, ProfileLookup,
    ::testing::Values(
        TLookup{"Plain", "[a]\nk=v\n", "a", "k", "v"},
        TLookup{"CaseOfLetters", "[Backup]\r\nHour=18\r\n", "BACKUP", "hour", "18"},
        TLookup{"BlanksTrimmed", "  [ a ]  \n \t k \t=  v w \t\r\n", "a", "k", "v w"},
        TLookup{"QuotesKept", "[a]\nk=\"x\"\n", "a", "k", "\"x\""},
        TLookup{"EmptyValue", "[a]\nk=\n", "a", "k", ""},
        TLookup{"ValueWithEquals", "[a]\nk=x=y\n", "a", "k", "x=y"},
        TLookup{"FirstSectionCounts", "[a]\nk=1\n[a]\nk=2\nj=3\n", "a", "j", std::nullopt},
        TLookup{"FirstKeyCounts", "[a]\nk=1\nK=2\n", "a", "k", "1"},
        TLookup{"OtherSection", "[a]\nk=1\n[b]\nk=2\n", "b", "k", "2"},
        TLookup{"NotInSection", "k=1\n[a]\n", "a", "k", std::nullopt},
        TLookup{"MissingSection", "[a]\nk=1\n", "b", "k", std::nullopt},
        TLookup{"CommentIsNoKey", "[a]\n;k=1\n", "a", ";k", std::nullopt},
        TLookup{"LineWithoutEquals", "[a]\nk\n", "a", "k", std::nullopt},
        TLookup{"TextAfterHeader", "[a] trailing\nk=1\n", "a", "k", "1"},
        TLookup{"NoFinalNewline", "[a]\nk=1", "a", "k", "1"},
        TLookup{"ChineseNames", "[\xb1\xb8\xb7\xdd]\r\n\xc2\xb7\xbe\xb6=D:\\bak\\\r\n", "\xb1\xb8\xb7\xdd",
                "\xc2\xb7\xbe\xb6", "D:\\bak\\"},
        // A double-byte character whose second byte is "]" does not end the header.
        TLookup{"TailByteBracket", "[\x81]x]\nk=1\n", "\x81]x", "k", "1"},
        // Second bytes in the ASCII letter range are never folded: these are two characters.
        TLookup{"TailBytesNotFolded", "[\x81\x41]\nk=1\n", "\x81\x61", "k", std::nullopt}),
    [](const auto& info) { return std::string(info.param.Name); });

struct TEdit {
  const char* Name;
  const char* Before;
  const char* Section;
  const char* Key;
  const char* Value;
  const char* After;
};
// A case prints as its name.
void PrintTo(const TEdit& c, std::ostream* out) { *out << c.Name; }

class ProfileEdit : public ::testing::TestWithParam<TEdit> {};

// Text() returns the whole text after the edit. An existing file keeps its line ends, and a new
// file gets CRLF. A replaced line keeps the key's spelling from the file and loses its blanks, as
// "  K = old " becomes "K=new".
TEST_P(ProfileEdit, ChangesOnlyWhatItMust) {
  TProfileText profile(GetParam().Before, kGbk);
  profile.Set(GetParam().Section, GetParam().Key, GetParam().Value);
  EXPECT_EQ(profile.Text(), GetParam().After);
}

INSTANTIATE_TEST_SUITE_P(
    Ini, ProfileEdit,
    ::testing::Values(
        TEdit{"NewFile", "", "s", "k", "v", "[s]\r\nk=v\r\n"},
        TEdit{"ReplaceKeepsOtherLines", "; note\n[s]\n  K = old \n[t]\nk=1\n", "S", "k", "new",
              "; note\n[s]\nK=new\n[t]\nk=1\n"},
        TEdit{"ReplaceInCrLfFile", "[s]\r\nk=1\r\nj=2\r\n", "s", "k", "18 ", "[s]\r\nk=18 \r\nj=2\r\n"},
        TEdit{"AddAfterLastKeyBeforeBlankLines", "[s]\nk=1\n\n[t]\n", "s", "j", "2", "[s]\nk=1\nj=2\n\n[t]\n"},
        TEdit{"AddToLastSection", "[s]\nk=1\n", "s", "j", "2", "[s]\nk=1\nj=2\n"},
        TEdit{"AddToSectionWithoutFinalNewline", "[s]\r\nk=1", "s", "j", "2", "[s]\r\nk=1\r\nj=2\r\n"},
        TEdit{"AddSection", "[s]\nk=1\n", "t", "k", "2", "[s]\nk=1\n[t]\nk=2\n"},
        TEdit{"AddSectionWithoutFinalNewline", "[s]\nk=1", "t", "k", "2", "[s]\nk=1\n[t]\nk=2\n"},
        TEdit{"EmptyValue", "[s]\nk=1\n", "s", "k", "", "[s]\nk=\n"},
        TEdit{"ChineseSection", "", "\xb1\xb8\xb7\xdd", "\xc2\xb7\xbe\xb6", "D:\\b\\",
              "[\xb1\xb8\xb7\xdd]\r\n\xc2\xb7\xbe\xb6=D:\\b\\\r\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ProfileText, RemovesKeysAndSections) {
  TProfileText profile("[s]\nk=1\nj=2\n[t]\nk=3\n", kGbk);
  // Matching ignores case, and a second removal of the same key or section returns false.
  EXPECT_TRUE(profile.RemoveKey("S", "K"));
  EXPECT_FALSE(profile.RemoveKey("s", "k"));
  EXPECT_EQ(profile.Text(), "[s]\nj=2\n[t]\nk=3\n");
  EXPECT_TRUE(profile.RemoveSection("s"));
  EXPECT_FALSE(profile.RemoveSection("s"));
  EXPECT_EQ(profile.Text(), "[t]\nk=3\n");
}

TEST(ProfileText, CutPointNeverSplitsACharacter) {
  // CutPoint returns the largest byte count up to the limit that doesn't split a character. For
  // "a" followed by two double-byte characters with limit 4 that is 3. In code page 65001 the
  // first Chinese character takes bytes 1 to 3, so limit 3 gives 1.
  EXPECT_EQ(CutPoint("abcdef", 4, kGbk), 4u);
  EXPECT_EQ(CutPoint("abc", 4, kGbk), 3u);
  EXPECT_EQ(CutPoint("a\xb1\xb8\xb7\xdd", 4, kGbk), 3u) << "byte 4 would split the second character";
  EXPECT_EQ(CutPoint("\xb1\xb8\xb7\xdd", 4, kGbk), 4u);
  EXPECT_EQ(CutPoint("a\xe9\xe9\xe9", 3, 1252), 3u) << "single-byte code page";
  EXPECT_EQ(CutPoint("a备份", 3, 65001), 1u);
}

}  // namespace
}  // namespace ss::ini
