/*
 * Tests the event log that writes to a text file under the machine root. Each ReportEvent appends
 * one tab-separated line of time, source, type name and text. EscapeLogText turns line breaks,
 * tabs, backslashes and control bytes into escapes and leaves other text, including non-ASCII, as
 * it is. Writers on several threads must never split each other's lines, and a path that cannot be
 * written is ignored rather than raised.
 */
#include "platform/service/EventLog.h"
#include "platform/sys/LogLine.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

#include "support/TempSysRoot.h"

namespace ss::service {
namespace {

using ss::testing::TTempSysRoot;

// Splits on '\n'; a trailing newline adds no empty last line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(EventLogTest, OneLinePerEntryUnderTheMachineRoot) {
  TTempSysRoot root;
  TEventLog log;
  EXPECT_EQ(log.FilePath(), root.Path().string() + "/var/log/socketserver/events.log");
  log.ReportEvent("SocketServer", EVENTLOG_ERROR_TYPE, "Service failed on start: 打开 211 端口");
  log.ReportEvent("socketserver", EVENTLOG_INFORMATION_TYPE, "second");
  const auto lines = Lines(TTempSysRoot::ReadFile(log.FilePath()));
  ASSERT_EQ(lines.size(), 2u);
  // time, source, type, text
  EXPECT_TRUE(lines[0].ends_with("\tSocketServer\tError\tService failed on start: 打开 211 端口")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("\tsocketserver\tInformation\tsecond")) << lines[1];
  // The time stamp has a fixed width: the first tab falls right after a sample stamp's length,
  // milliseconds and zone offset included.
  EXPECT_EQ(lines[0].find('\t'), std::string("2024-01-01T00:00:00.000+0000").size()) << lines[0];
}

TEST(EventLogTest, TextsCannotBreakTheLine) {
  struct TCase {
    const char* Text;
    const char* Written;
  } const cases[] = {
      {"System Error.  Code: 5.\r\nAccess is denied.", "System Error.  Code: 5.\\r\\nAccess is denied."},
      {"a\tb", "a\\tb"},
      {"back\\slash", "back\\\\slash"},
      {"bell\x07", "bell\\x07"},
      {"中文 text", "中文 text"},
  };
  for (const auto& c : cases) EXPECT_EQ(sys::EscapeLogText(c.Text), c.Written) << c.Text;
  // EventLine escapes the source as well as the text, and ends the entry with its single real
  // newline.
  EXPECT_EQ(EventLine("T", "src\nx", EVENTLOG_ERROR_TYPE, "one\ntwo"), "T\tsrc\\nx\tError\tone\\ntwo\n");
}

// Four threads each write 200 lines made of 100 copies of their own letter. A line that mixes
// letters, or a total other than 800 lines, means two writes interleaved.
TEST(EventLogTest, ConcurrentWritersKeepWholeLines) {
  TTempSysRoot root;
  TEventLog log(EventLogPath(), false);
  constexpr int kThreads = 4;
  constexpr int kEntries = 200;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&log, t] {
      for (int i = 0; i < kEntries; ++i)
        log.ReportEvent("SocketServer", EVENTLOG_ERROR_TYPE, std::string(100, static_cast<char>('a' + t)));
    });
  for (auto& writer : writers) writer.join();
  const auto lines = Lines(TTempSysRoot::ReadFile(log.FilePath()));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kEntries));
  for (const auto& line : lines) {
    const std::string text = line.substr(line.rfind('\t') + 1);
    EXPECT_EQ(text, std::string(100, text[0]));
  }
}

TEST(EventLogTest, AFileThatCannotBeWrittenIsNoError) {
  // /proc/version is a file, so nothing can be created below it. ReportEvent must swallow that
  // failure instead of throwing.
  TEventLog blocked("/proc/version/events.log", false);
  EXPECT_NO_THROW(blocked.ReportEvent("SocketServer", EVENTLOG_ERROR_TYPE, "nowhere to go"));
}

}  // namespace
}  // namespace ss::service
