/*
 * Checks UTF-16 and UTF-8 conversion: a table of pairs that must convert both ways, then malformed
 * input on each side, where each fault becomes U+FFFD (EF BF BD in UTF-8). The table cases run
 * from an empty string up to the highest code point, which needs a surrogate pair. PrintTo and the
 * naming lambda label each case by its Name.
 */
#include <gtest/gtest.h>

#include "platform/text/Text.h"

namespace ss::text {
namespace {

struct TRoundTrip {
  const char* Name;
  std::u16string Wide;
  std::string Narrow;
};
// A case prints as its name.
void PrintTo(const TRoundTrip& c, std::ostream* out) { *out << c.Name; }

class UtfRoundTrip : public ::testing::TestWithParam<TRoundTrip> {};

TEST_P(UtfRoundTrip, ConvertsBothWays) {
  EXPECT_EQ(Utf16ToUtf8(GetParam().Wide), GetParam().Narrow);
  EXPECT_EQ(Utf8ToUtf16(GetParam().Narrow), GetParam().Wide);
}

INSTANTIATE_TEST_SUITE_P(
    Text, UtfRoundTrip,
    ::testing::Values(TRoundTrip{"Empty", u"", ""},
                      TRoundTrip{"Ascii", u"Settings", "Settings"},
                      TRoundTrip{"EmbeddedZero", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
                      TRoundTrip{"TwoBytes", u"\u00e9\u07ff", "\xc3\xa9\xdf\xbf"},
                      TRoundTrip{"Chinese", u"备份路径", "备份路径"},
                      TRoundTrip{"ThreeByteEdge", u"\uffff", "\xef\xbf\xbf"},
                      TRoundTrip{"SurrogatePair", u"\U0001F600", "\xf0\x9f\x98\x80"},
                      TRoundTrip{"HighestCodePoint", u"\U0010FFFF", "\xf4\x8f\xbf\xbf"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Utf16ToUtf8, ReplacesUnpairedSurrogates) {
  EXPECT_EQ(Utf16ToUtf8(std::u16string{u'a', char16_t(0xD800)}), "a\xef\xbf\xbd");
  EXPECT_EQ(Utf16ToUtf8(std::u16string{char16_t(0xDC00), u'b'}), "\xef\xbf\xbd" "b");
  // A high surrogate followed by another high one is unpaired and replaced, while the second one
  // pairs with the low surrogate after it into one four-byte sequence.
  EXPECT_EQ(Utf16ToUtf8(std::u16string{char16_t(0xD800), char16_t(0xD800), char16_t(0xDC00)}),
            "\xef\xbf\xbd\xf0\x90\x80\x80");
}

struct TMalformed {
  const char* Name;
  std::string Bytes;
  std::u16string Expected;
};
// A case prints as its name.
void PrintTo(const TMalformed& c, std::ostream* out) { *out << c.Name; }

class Utf8Malformed : public ::testing::TestWithParam<TMalformed> {};

TEST_P(Utf8Malformed, BecomesReplacementCharacters) {
  EXPECT_EQ(Utf8ToUtf16(GetParam().Bytes), GetParam().Expected);
}

// Each byte that cannot start or continue a valid sequence gives its own U+FFFD, so overlong
// forms, encoded surrogates and values above U+10FFFF give one per byte. A sequence cut short
// gives a single one for the bytes it has so far.
INSTANTIATE_TEST_SUITE_P(
    Text, Utf8Malformed,
    ::testing::Values(TMalformed{"LoneContinuation", "a\x80" "b", u"a\ufffd" "b"},
                      TMalformed{"InvalidLead", "\xff\xfe", u"\ufffd\ufffd"},
                      TMalformed{"OverlongSlash", "\xc0\xaf", u"\ufffd\ufffd"},
                      TMalformed{"OverlongThreeByte", "\xe0\x80\xaf", u"\ufffd\ufffd\ufffd"},
                      TMalformed{"EncodedSurrogate", "\xed\xa0\x80", u"\ufffd\ufffd\ufffd"},
                      TMalformed{"AboveUnicode", "\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},
                      TMalformed{"TruncatedAtEnd", "a\xe5\xa4", u"a\ufffd"},
                      TMalformed{"TruncatedBeforeAscii", "\xe5\xa4z", u"\ufffdz"},
                      TMalformed{"TruncatedFourByte", "\xf0\x9f\x98", u"\ufffd"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace ss::text
