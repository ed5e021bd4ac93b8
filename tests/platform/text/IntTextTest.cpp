/*
 * Runs TryStrToInt over a table of texts, each with the 32-bit value it should give or none when
 * the call must fail. On failure the output must keep its earlier value. PrintTo and ReadableName
 * label each case by its text in the test output.
 */
#include <gtest/gtest.h>

#include <optional>

#include "platform/text/Text.h"
#include "support/ParamName.h"

namespace ss::text {
namespace {

struct TIntCase {
  const char* Text;
  std::optional<std::int32_t> Expected;  // nullopt: does not convert
};
// A case prints as its text.
void PrintTo(const TIntCase& c, std::ostream* out) { *out << '"' << c.Text << '"'; }

class TryStrToIntTest : public ::testing::TestWithParam<TIntCase> {};

TEST_P(TryStrToIntTest, Converts) {
  // No case expects 12345, so a failed call that wrote anything would show.
  std::int32_t value = 12345;
  const bool ok = TryStrToInt(GetParam().Text, value);
  ASSERT_EQ(ok, GetParam().Expected.has_value()) << '"' << GetParam().Text << '"';
  if (ok) EXPECT_EQ(value, *GetParam().Expected) << GetParam().Text;
  else EXPECT_EQ(value, 12345) << "failure must leave the output alone";
}

INSTANTIATE_TEST_SUITE_P(
    Text, TryStrToIntTest,
    ::testing::Values(TIntCase{"211", 211}, TIntCase{"0211", 211}, TIntCase{"0", 0}, TIntCase{"-5", -5},
                      TIntCase{"+7", 7}, TIntCase{"  30", 30}, TIntCase{"2147483647", 2147483647},
                      TIntCase{"-2147483648", INT32_MIN}, TIntCase{"$1A", 26}, TIntCase{"0x10", 16},
                      TIntCase{"X10", 16}, TIntCase{"$FFFFFFFF", -1}, TIntCase{"-$10", -16},
                      TIntCase{"", std::nullopt}, TIntCase{" ", std::nullopt}, TIntCase{"-", std::nullopt},
                      TIntCase{"$", std::nullopt}, TIntCase{"30 ", std::nullopt},
                      TIntCase{"1e3", std::nullopt}, TIntCase{"word", std::nullopt},
                      TIntCase{"Settings", std::nullopt}, TIntCase{"\t5", std::nullopt},
                      TIntCase{"2147483648", std::nullopt}, TIntCase{"-2147483649", std::nullopt},
                      TIntCase{"99999999999999999999999", std::nullopt}, TIntCase{"$100000000", std::nullopt},
                      TIntCase{"- 5", std::nullopt}, TIntCase{"12a", std::nullopt}),
    [](const auto& info) { return ss::testing::ReadableName(info.param.Text); });

}  // namespace
}  // namespace ss::text
