/*
 * Checks the headless operator notice, which writes each message box or error report as one line
 * on standard error and answers as the box's default button would. DefaultButtonAnswer is checked
 * on a table of flag sets. The notice then runs with stderr captured, once plainly and once from
 * four threads at the same time.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sys/OperatorNotice.h"

namespace ss::sys {
namespace {

// Enter picks the first button unless MB_DEFBUTTON2 picks the second; icon, foreground and
// modality bits change nothing.
TEST(OperatorNotice, DefaultButtonAnswersAsTheBoxWouldOnEnter) {
  const struct {
    std::uint32_t Flags;
    int Answer;
  } cases[] = {
      {MB_OK, IDOK},
      {MB_OK | MB_ICONERROR | MB_SETFOREGROUND, IDOK},
      {MB_OKCANCEL, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_YESNO | MB_ICONQUESTION, IDYES},
      {MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2 | MB_TASKMODAL, IDNO},
      {MB_DEFBUTTON2, IDOK},  // an OK box has no second button
  };
  for (const auto& c : cases) EXPECT_EQ(DefaultButtonAnswer(c.Flags), c.Answer) << std::hex << c.Flags;
}

TEST(OperatorNotice, HeadlessFormWritesOneLinePerNoticeAndAnswersTheDefault) {
  TStderrOperatorNotice notice;
  ::testing::internal::CaptureStderr();
  const int answer = notice.MessageBox("Objects live.\r\n\r\nClose?", "COM Server Warning",
                                       MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
  notice.ReportError("Port 211: no thread");
  const std::string written = ::testing::internal::GetCapturedStderr();
  // MB_DEFBUTTON2 on a yes/no box makes No the default, so the headless answer is IDNO.
  EXPECT_EQ(answer, IDNO);
  EXPECT_EQ(written, "[COM Server Warning] Objects live.\r\n\r\nClose?\n[Error] Port 211: no thread\n");
}

TEST(OperatorNotice, LinesFromManyThreadsAndInstancesStayWhole) {
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  ::testing::internal::CaptureStderr();
  {
    // The jthreads join as this block closes, so every line is written before the capture is read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        TStderrOperatorNotice notice;  // each thread its own: the lock is the process's
        const std::string padding(100, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) {
          if (i % 2 == 0) notice.ReportError(padding);
          else notice.MessageBox(padding, "T", MB_OK);
        }
      });
    }
  }
  const std::string written = ::testing::internal::GetCapturedStderr();
  std::istringstream lines(written);
  std::set<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    const std::string padding(100, static_cast<char>('a' + t));
    expected.insert("[Error] " + padding);
    expected.insert("[T] " + padding);
  }
  int count = 0;
  // A line holding parts of two notices would match none of the eight whole forms, and the count
  // of 4 × 200 = 800 lines shows none was lost or merged.
  for (std::string line; std::getline(lines, line); ++count) EXPECT_EQ(expected.count(line), 1u) << line;
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace ss::sys
