// The run-mode questions: the install switch and the service account.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "support/ParamName.h"
#include "support/TempSysRoot.h"
#include "platform/base/Errors.h"
#include "platform/sys/UserName.h"
#include "startup/Program.h"
#include "startup/RunMode.h"

namespace ss::startup::test {
namespace {

struct TSwitchCase {
  std::vector<std::string> Arguments;
  bool Given;
};

class InstallSwitchTest : public ::testing::TestWithParam<TSwitchCase> {};

TEST_P(InstallSwitchTest, MatchesThePrefixedNameWhole) {
  EXPECT_EQ(InstallSwitchGiven(GetParam().Arguments), GetParam().Given);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, InstallSwitchTest,
    ::testing::Values(TSwitchCase{{"/install"}, true}, TSwitchCase{{"-UnInstall"}, true},
                      TSwitchCase{{"\\INSTALL"}, true}, TSwitchCase{{"-regserver", "/UNINSTALL"}, true},
                      TSwitchCase{{"/installnow"}, false}, TSwitchCase{{"INSTALL"}, false},
                      TSwitchCase{{"--install"}, false}, TSwitchCase{{"/"}, false}, TSwitchCase{{}, false}),
    [](const auto& info) {
      std::string line;
      for (const std::string& argument : info.param.Arguments) line += (line.empty() ? "" : " ") + argument;
      return ss::testing::ReadableName(line);
    });

struct TAccountCase {
  const char* Configured;
  const char* User;
  bool Same;
};

class SameAccountTest : public ::testing::TestWithParam<TAccountCase> {};

TEST_P(SameAccountTest, ComparesLettersWithoutCaseAndNoPrefixes) {
  EXPECT_EQ(SameAccount(GetParam().Configured, GetParam().User), GetParam().Same);
}

INSTANTIATE_TEST_SUITE_P(Accounts, SameAccountTest,
                         ::testing::Values(TAccountCase{"LocalSystem", "SYSTEM", true},
                                           TAccountCase{"localsystem", "system", true},
                                           TAccountCase{"LocalSystem", "operator", false},
                                           TAccountCase{"socketserver", "SocketServer", true},
                                           TAccountCase{".\\socketserver", "socketserver", false},
                                           TAccountCase{"", "", true}),
                         [](const auto& info) {
                           return ss::testing::ReadableName(info.param.Configured) + "_" +
                                  ss::testing::ReadableName(info.param.User);
                         });

class ServiceAccountTest : public ::testing::Test {
 protected:
  void InstallUnit(const std::string& userLine) {
    const auto folder = FRoot.Path() / "etc/systemd/system";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "SocketServer.service") << "[Unit]\nDescription=Verdaline服务器\n\n[Service]\n"
                                                   << userLine << "ExecStart=/usr/bin/socketserver\n";
  }
  ss::testing::TTempSysRoot FRoot;
};

TEST_F(ServiceAccountTest, NoUnitMeansDesktopMode) { EXPECT_FALSE(IsServiceAccount()); }

TEST_F(ServiceAccountTest, TheUnitsUserDecides) {
  InstallUnit("User=" + sys::GetUserName() + "\n");
  EXPECT_TRUE(IsServiceAccount());
  InstallUnit("User=someone-else\n");
  EXPECT_FALSE(IsServiceAccount());
  // No User= runs as the local system account.
  InstallUnit("");
  EXPECT_EQ(IsServiceAccount(), sys::GetUserName() == "SYSTEM");
}

// The unit as systemd merges it: drop-ins of every unit folder, in the
// order of their file names, the same name in an earlier folder hiding the
// later one; the last User= wins, an empty one resets.
TEST_F(ServiceAccountTest, DropInsDecideAsSystemdMergesThem) {
  const std::string me = sys::GetUserName();
  const struct {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> DropIns;  // path below the root, text
    bool ServiceMode;
  } cases[] = {
      {"one drop-in names this account", {{"etc/systemd/system/SocketServer.service.d/override.conf", "[Service]\nUser=" + me + "\n"}}, true},
      {"later file name wins",
       {{"etc/systemd/system/SocketServer.service.d/20-other.conf", "[Service]\nUser=someone-else\n"},
        {"usr/lib/systemd/system/SocketServer.service.d/10-me.conf", "[Service]\nUser=" + me + "\n"}},
       false},
      {"an earlier folder hides the same name",
       {{"etc/systemd/system/SocketServer.service.d/50-user.conf", "[Service]\nUser=" + me + "\n"},
        {"usr/lib/systemd/system/SocketServer.service.d/50-user.conf", "[Service]\nUser=someone-else\n"}},
       true},
      {"drop-ins for every service count", {{"run/systemd/system/service.d/user.conf", "[Service]\nUser=" + me + "\n"}}, true},
      {"only *.conf files", {{"etc/systemd/system/SocketServer.service.d/override.conf~", "[Service]\nUser=" + me + "\n"}}, false},
      {"a drop-in in another section", {{"etc/systemd/system/SocketServer.service.d/x.conf", "[Unit]\nUser=" + me + "\n"}}, false},
  };
  for (const auto& test : cases) {
    std::filesystem::remove_all(FRoot.Path() / "etc");
    std::filesystem::remove_all(FRoot.Path() / "usr");
    std::filesystem::remove_all(FRoot.Path() / "run/systemd");
    InstallUnit("User=someone-else\n");
    for (const auto& [path, text] : test.DropIns) {
      std::filesystem::create_directories((FRoot.Path() / path).parent_path());
      std::ofstream(FRoot.Path() / path) << text;
    }
    EXPECT_EQ(IsServiceAccount(), test.ServiceMode) << test.Name;
  }
}

TEST(ErrorClassNameTest, NamesTheTypeWithoutNamespaces) {
  EXPECT_EQ(ErrorClassName(EError("x")), "EError");
  EXPECT_EQ(ErrorClassName(std::runtime_error("x")), "runtime_error");
}

}  // namespace
}  // namespace ss::startup::test
