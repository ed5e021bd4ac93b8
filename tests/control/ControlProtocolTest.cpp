// The control protocol's requests and the checks of command arguments that
// need no server: one table of refusals each.
#include <gtest/gtest.h>

#include "control/ControlCommands.h"
#include "control/ControlProtocol.h"
#include "platform/base/Errors.h"

namespace ss::control {
namespace {

// RequestLine ends the request with a newline, and ParseRequest is given the line without it;
// Version is left at its default here and must come back as kProtocolVersion.
TEST(ControlProtocolTest, ARequestTravelsWhole) {
  TControlRequest request;
  request.Command = "disconnect";
  request.Arguments = {"7", "9"};
  request.Yes = true;
  const std::string line = RequestLine(request);
  ASSERT_EQ(line.back(), '\n');
  const TControlRequest read = ParseRequest(line.substr(0, line.size() - 1));
  EXPECT_EQ(read.Version, kProtocolVersion);
  EXPECT_EQ(read.Command, "disconnect");
  EXPECT_EQ(read.Arguments, request.Arguments);
  EXPECT_TRUE(read.Yes);
}

// Each line must be refused with exactly this message: a version given as a string counts as no
// version at all, and an unsupported version names the one the server speaks.
TEST(ControlProtocolTest, RefusesWhatIsNoRequest) {
  const struct {
    const char* Line;
    const char* Error;
  } cases[] = {
      {"status", "the request is not a JSON object"},
      {"[1]", "the request is not a JSON object"},
      {R"({"command":"status"})", "the request names no version"},
      {R"({"version":"1","command":"status"})", "the request names no version"},
      {R"({"version":2,"command":"status"})", "unsupported protocol version 2 (this server speaks 1)"},
      {R"({"version":1})", "the request names no command"},
      {R"({"version":1,"command":"x","arguments":"a"})", "the arguments are not a list"},
      {R"({"version":1,"command":"x","arguments":[1]})", "an argument is not a string"},
      {R"({"version":1,"command":"x","yes":"yes"})", "\"yes\" is not true or false"},
  };
  for (const auto& test : cases) {
    try {
      ParseRequest(test.Line);
      // Reached only when ParseRequest returned instead of throwing EError.
      ADD_FAILURE() << test.Line << " was taken";
    } catch (const EError& error) {
      EXPECT_STREQ(error.what(), test.Error) << test.Line;
    }
  }
}

TEST(ControlProtocolTest, BackupTimeIsHoursAndMinutesOfADay) {
  for (const auto& [text, hour, minute] : {std::tuple{"18:10", 18, 10}, std::tuple{"0:0", 0, 0}, std::tuple{"07:05", 7, 5},
                                           std::tuple{"23:59", 23, 59}}) {
    EXPECT_EQ(ParseBackupTime(text), std::make_pair(hour, minute)) << text;
  }
  // Refused: hour 24, minute 60, a missing colon or part, a sign, a letter, a three-digit hour,
  // seconds and the empty text, while the cases above show that one- and two-digit parts are both
  // accepted.
  for (const char* bad : {"24:00", "12:60", "1810", "18:", ":10", "-1:10", "18:1o", "018:10", "18:10:00", ""}) {
    EXPECT_THROW(ParseBackupTime(bad), EError) << bad;
  }
}

}  // namespace
}  // namespace ss::control
