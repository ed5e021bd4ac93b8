/*
 * Checks the BSTR allocation functions. A string carries its byte length in the four bytes before
 * its first character and a zero character after its last, so embedded zeros survive and odd byte
 * counts are kept. TBstrHolder frees each string at scope end, and StoredPrefix reads the hidden
 * length straight from memory so it can be compared with SysStringByteLen.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/OleAuto.h"

namespace ss::com {
namespace {

// Frees the string when the test ends, whatever happens.
struct TBstrHolder {
  BSTR Value = nullptr;
  ~TBstrHolder() { SysFreeString(Value); }
};

// Copies the four bytes before the text into a ULONG; memcpy avoids a type-punned read. The value
// is a byte count, so u"abc" gives 6.
ULONG StoredPrefix(BSTR text) {
  ULONG stored = 0;
  std::memcpy(&stored, reinterpret_cast<const char*>(text) - 4, 4);
  return stored;
}

TEST(Bstr, LengthPrefixAndTerminator) {
  TBstrHolder s{SysAllocString(u"abc")};
  ASSERT_NE(s.Value, nullptr);
  EXPECT_EQ(SysStringLen(s.Value), 3u);
  EXPECT_EQ(SysStringByteLen(s.Value), 6u);
  EXPECT_EQ(StoredPrefix(s.Value), 6u);
  EXPECT_EQ(s.Value[3], u'\0');
  EXPECT_EQ(std::u16string_view(s.Value, 3), u"abc");
}

TEST(Bstr, EmbeddedZerosAreKept) {
  const OLECHAR text[] = {u'a', 0, u'b', 0, 0};
  TBstrHolder s{SysAllocStringLen(text, 5)};
  ASSERT_NE(s.Value, nullptr);
  EXPECT_EQ(SysStringLen(s.Value), 5u);
  EXPECT_EQ(StoredPrefix(s.Value), 10u);
  EXPECT_EQ(std::u16string_view(s.Value, 5), std::u16string_view(text, 5));
  EXPECT_EQ(s.Value[5], u'\0');
  // SysAllocString stops at the first zero.
  TBstrHolder cut{SysAllocString(text)};
  EXPECT_EQ(SysStringLen(cut.Value), 1u);
}

TEST(Bstr, NullAndEmpty) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
  TBstrHolder empty{SysAllocString(u"")};
  ASSERT_NE(empty.Value, nullptr);
  EXPECT_EQ(SysStringLen(empty.Value), 0u);
  EXPECT_EQ(empty.Value[0], u'\0');
}

TEST(Bstr, NullTextGivesZeroFilledString) {
  TBstrHolder s{SysAllocStringLen(nullptr, 4)};
  ASSERT_NE(s.Value, nullptr);
  EXPECT_EQ(SysStringLen(s.Value), 4u);
  // i runs to 4 inclusive so the terminator after the four zero characters is checked too.
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(s.Value[i], 0) << i;
}

TEST(Bstr, ByteLengthKeepsOddCounts) {
  TBstrHolder s{SysAllocStringByteLen("abc", 3)};
  ASSERT_NE(s.Value, nullptr);
  EXPECT_EQ(SysStringByteLen(s.Value), 3u);
  // Three bytes hold one whole two-byte character, so SysStringLen rounds down to 1; the five-byte
  // compare also checks the two zero bytes after the data.
  EXPECT_EQ(SysStringLen(s.Value), 1u);
  EXPECT_EQ(std::memcmp(s.Value, "abc\0\0", 5), 0);
}

TEST(Bstr, ReAllocFromItsOwnCharacters) {
  TBstrHolder s{SysAllocString(u"hello world")};
  // The new text comes from inside the string being replaced: offset 6 of "hello world" is
  // "world", 5 characters.
  ASSERT_EQ(SysReAllocStringLen(&s.Value, s.Value + 6, 5), 1);
  EXPECT_EQ(std::u16string_view(s.Value, SysStringLen(s.Value)), u"world");
  ASSERT_EQ(SysReAllocStringLen(&s.Value, u"x\0y", 3), 1);
  EXPECT_EQ(SysStringLen(s.Value), 3u);
  // A null pointer to the BSTR makes the call return 0 instead of writing through it.
  EXPECT_EQ(SysReAllocStringLen(nullptr, u"x", 1), 0);
}

TEST(Bstr, ImpossibleLengthFailsWithoutAllocating) {
  // The largest 32-bit count, whether in characters or in bytes, must give null.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
  EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
}

}  // namespace
}  // namespace ss::com
