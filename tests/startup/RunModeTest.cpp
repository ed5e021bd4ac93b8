// The run-mode questions: the install switch and the service account.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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
                      TSwitchCase{{"--install"}, false}, TSwitchCase{{"/"}, false}, TSwitchCase{{}, false}));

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
                                           TAccountCase{"", "", true}));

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

TEST(ErrorClassNameTest, NamesTheTypeWithoutNamespaces) {
  EXPECT_EQ(ErrorClassName(EError("x")), "EError");
  EXPECT_EQ(ErrorClassName(std::runtime_error("x")), "runtime_error");
}

}  // namespace
}  // namespace ss::startup::test
