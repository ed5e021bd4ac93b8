// The operator notice without a display: one line per box on standard error,
// answered with the default button; the event log gets the same.
#include <gtest/gtest.h>

#include "console/ConsoleNotice.h"

namespace ss::console::test {
namespace {

using namespace sys;

// One box: the MessageBox flags and the answer the headless notice is expected to give.
struct TBoxCase {
  std::uint32_t Flags;
  int Answer;
};

class HeadlessNoticeTest : public ::testing::TestWithParam<TBoxCase> {};

TEST_P(HeadlessNoticeTest, WritesOneLineAndAnswersTheDefaultButton) {
  TConsoleNotice notice(true);
  std::vector<std::string> logged;
  notice.SetEventLog([&](const std::string& caption, const std::string& text) { logged.push_back(caption + "|" + text); });
  ::testing::internal::CaptureStderr();
  // The text's CR LF stays inside the one written line; the caption goes in brackets and a single
  // newline ends the line.
  const int answer = notice.MessageBox("first line\r\nsecond line", "Caption 标题", GetParam().Flags);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Caption 标题] first line\r\nsecond line\n");
  EXPECT_EQ(answer, GetParam().Answer);
  EXPECT_EQ(logged, (std::vector<std::string>{"Caption 标题|first line\r\nsecond line"}));
}

// With no default-button flag the first button answers (OK, Yes); MB_DEFBUTTON2 makes the second
// one answer (No, Cancel).
INSTANTIATE_TEST_SUITE_P(Boxes, HeadlessNoticeTest,
                         ::testing::Values(TBoxCase{MB_OK | MB_ICONERROR, IDOK},
                                           TBoxCase{MB_YESNO | MB_ICONQUESTION, IDYES},
                                           TBoxCase{MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2 | MB_TASKMODAL, IDNO},
                                           TBoxCase{MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL}));

TEST(ConsoleNoticeTest, ErrorReportsGoToTheRouteWhenOneIsSet) {
  TConsoleNotice notice(true);
  ::testing::internal::CaptureStderr();
  // Before a route is set the report goes to standard error as "[Error] text"; after that it goes
  // only to the route, so standard error holds just "plain".
  notice.ReportError("plain");
  std::vector<std::string> routed;
  notice.SetErrorRoute([&](const std::string& text) { routed.push_back(text); });
  notice.ReportError("routed");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Error] plain\n");
  EXPECT_EQ(routed, (std::vector<std::string>{"routed"}));
}

}  // namespace
}  // namespace ss::console::test
