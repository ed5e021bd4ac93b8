/*
 * Checks GUID text handling. GuidToString and GuidToU16String write the braced upper-case form,
 * and GuidFromString reads either case from narrow or UTF-16 text. On any other shape
 * GuidFromString returns CO_E_CLASSSTRING and leaves its output untouched. MakeGuid reads the
 * unbraced form and throws std::invalid_argument otherwise, and GuidHash lets GUIDs key an
 * unordered set.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <unordered_set>

#include "platform/com/ComTypes.h"
#include "platform/com/Unknown.h"

namespace ss::com {
namespace {

// The fields are Data1, Data2, Data3 and eight bytes; the text prints the first two of those bytes
// as the fourth group and the last six as the fifth.
constexpr GUID kSample{0xCA6564C2, 0x4683, 0x11D1, {0x88, 0xD4, 0x00, 0xA0, 0x24, 0x8E, 0x50, 0x91}};

TEST(Guid, FormatsBracedUpperCase) {
  EXPECT_EQ(GuidToString(kSample), "{CA6564C2-4683-11D1-88D4-00A0248E5091}");
  EXPECT_EQ(GuidToU16String(kSample), u"{CA6564C2-4683-11D1-88D4-00A0248E5091}");
  EXPECT_EQ(GuidToString(IID_IDispatch), "{00020400-0000-0000-C000-000000000046}");
  EXPECT_EQ(GuidToString(GUID_NULL), "{00000000-0000-0000-0000-000000000000}");
}

TEST(Guid, ParsesEitherCaseAndRoundTrips) {
  const char* texts[] = {"{CA6564C2-4683-11D1-88D4-00A0248E5091}", "{ca6564c2-4683-11d1-88d4-00a0248e5091}",
                         "{Ca6564C2-4683-11d1-88D4-00a0248E5091}"};
  for (const char* text : texts) {
    GUID g{};
    // Every accepted spelling must give the same GUID and write back in upper case.
    ASSERT_EQ(GuidFromString(text, g), S_OK) << text;
    EXPECT_EQ(g, kSample) << text;
    EXPECT_EQ(GuidToString(g), "{CA6564C2-4683-11D1-88D4-00A0248E5091}");
  }
  GUID wide{};
  ASSERT_EQ(GuidFromString(std::u16string_view(u"{13E85B3C-9508-11D2-AB63-00C04FA35CFA}"), wide), S_OK);
  EXPECT_EQ(GuidToU16String(wide), u"{13E85B3C-9508-11D2-AB63-00C04FA35CFA}");
}

TEST(Guid, RefusesBadTextAndLeavesResult) {
  const char* bad[] = {
      "",
      "{}",
      "CA6564C2-4683-11D1-88D4-00A0248E5091",     // no braces
      "{CA6564C2-4683-11D1-88D4-00A0248E5091",    // no closing brace
      "{CA6564C2-4683-11D1-88D4-00A0248E50911}",  // one digit too many
      "{CA6564C2-4683-11D1-88D4-00A0248E509}",    // one digit short
      "{CA6564C2-4683-11D1-88D400A0248E5091-}",   // dash moved
      "{CA6564C2+4683-11D1-88D4-00A0248E5091}",   // wrong separator
      "{CA6564G2-4683-11D1-88D4-00A0248E5091}",   // not hex
      " {CA6564C2-4683-11D1-88D4-00A0248E5091}",  // leading blank
      "{CA6564C2-4683-11D1-88D4-00A0248E5091} ",  // trailing blank
      "Test.Server",                              // a ProgID, not a class id
  };
  for (const char* text : bad) {
    // Seeded with kSample so a failed parse can be checked to leave the output as it was.
    GUID g = kSample;
    // A shape off by a single digit, dash, brace or blank is refused with the same code as a
    // ProgID.
    EXPECT_EQ(GuidFromString(text, g), CO_E_CLASSSTRING) << text;
    EXPECT_EQ(g, kSample) << "result changed for " << text;
  }
  GUID g{};
  // A full-width digit must not pass for a hex digit in wide text.
  EXPECT_EQ(GuidFromString(std::u16string_view(u"{CA6564C2-4683-11D1-88D4-00A0248E509\uFF11}"), g), CO_E_CLASSSTRING);
}

TEST(Guid, MakeGuidTakesUnbracedLiteral) {
  EXPECT_EQ(MakeGuid("CA6564C2-4683-11D1-88D4-00A0248E5091"), kSample);
  // MakeGuid takes only the form without braces, so braced text throws.
  EXPECT_THROW(MakeGuid("{CA6564C2-4683-11D1-88D4-00A0248E5091}"), std::invalid_argument);
  EXPECT_THROW(MakeGuid("CA6564C2-4683-11D1-88D4-00A0248E509X"), std::invalid_argument);
}

TEST(Guid, HashSeparatesDistinctGuids) {
  std::unordered_set<GUID, GuidHash> set;
  set.insert(kSample);
  set.insert(IID_IUnknown);
  set.insert(IID_IDispatch);
  // Inserting kSample a second time still leaves three entries, so equal GUIDs hash and compare
  // alike.
  set.insert(kSample);
  EXPECT_EQ(set.size(), 3u);
  // A GUID built from text hashes the same as the constant with the same value.
  EXPECT_EQ(GuidHash{}(kSample), GuidHash{}(MakeGuid("CA6564C2-4683-11D1-88D4-00A0248E5091")));
  // This only checks that these two interface ids hash apart; it does not promise that distinct
  // GUIDs never collide.
  EXPECT_NE(GuidHash{}(IID_IUnknown), GuidHash{}(IID_IDispatch));
}

}  // namespace
}  // namespace ss::com
