// The plugins' event log: a flood of the same refusal costs one line per
// burst, while a refusal of another kind still gets its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "intercept/common/InterceptLog.h"
#include "support/TempSysRoot.h"

namespace ss::intercept::test {
namespace {

TEST(InterceptLogTest, TheSameRefusalMetAgainIsWrittenOncePerBurst) {
  ss::testing::TTempSysRoot root;
  // The same refusal with other numbers in it, as a flood of replays gives.
  for (int i = 0; i < 50; ++i) {
    ReportInterceptError("ss_test_source",
                         "Connection closed: the opening is " + std::to_string(100 + i) + " s too old");
  }
  ReportInterceptError("ss_test_source", "Connection closed: the key does not match");
  ReportInterceptError("ss_other_source", "Connection closed: the opening is 7 s too old");

  const std::string log = ss::testing::TTempSysRoot::ReadFile(InterceptLogPath());
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
  EXPECT_NE(log.find("ss_test_source\tError\tConnection closed: the opening is 100 s too old\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find("ss_test_source\tError\tConnection closed: the key does not match\n"), std::string::npos);
  EXPECT_NE(log.find("ss_other_source\tError\tConnection closed: the opening is 7 s too old\n"), std::string::npos);
}

}  // namespace
}  // namespace ss::intercept::test
