// Database credentials: defaults, the settings file (refused while others
// may read it), environment overrides; the password never in a message.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "appserver/db/DatabaseCredentials.h"
#include "appserver/TempFolder.h"
#include "platform/base/Errors.h"

namespace ss::appserver {
namespace {

class DatabaseCredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SOCKETSERVER_SYSROOT", FRoot.Path().c_str(), 1);
    ::unsetenv("SOCKETSERVER_DB_USER");
    ::unsetenv("SOCKETSERVER_DB_PASSWORD");
  }
  void TearDown() override {
    ::unsetenv("SOCKETSERVER_SYSROOT");
    ::unsetenv("SOCKETSERVER_DB_USER");
    ::unsetenv("SOCKETSERVER_DB_PASSWORD");
  }
  void WriteConfig(const std::string& content, mode_t mode = 0600) {
    const std::string path = DatabaseConfigPath();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << content;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }
  std::string RefusalOf(const std::string& content, mode_t mode = 0600) {
    WriteConfig(content, mode);
    try {
      ReadDatabaseCredentials();
    } catch (const EError& error) {
      return error.what();
    }
    return "";
  }

  testing::TTempFolder FRoot;
};

TEST_F(DatabaseCredentialsTest, ConfigFileLivesUnderTheMachineRoot) {
  EXPECT_EQ(DatabaseConfigPath(), FRoot.Path() + "/etc/socketserver/database.conf");
}

TEST_F(DatabaseCredentialsTest, DefaultsWithoutFileOrEnvironment) {
  const TDatabaseCredentials credentials = ReadDatabaseCredentials();
  EXPECT_EQ(credentials.UserName, "sysdba");
  EXPECT_EQ(credentials.Password, "plover88k");
  EXPECT_EQ(credentials.Database, "");
}

TEST_F(DatabaseCredentialsTest, PrivateFileIsRead) {
  WriteConfig("# site database\nuser = operator\npassword= two words \n\ndatabase=dbhost:/srv/site.fdb\r\n");
  const TDatabaseCredentials credentials = ReadDatabaseCredentials();
  EXPECT_EQ(credentials.UserName, "operator");
  EXPECT_EQ(credentials.Password, " two words ");  // a password keeps its blanks
  EXPECT_EQ(credentials.Database, "dbhost:/srv/site.fdb");
}

TEST_F(DatabaseCredentialsTest, FileOthersMayReadIsRefusedWithoutShowingThePassword) {
  for (const mode_t mode : {0640, 0604, 0644}) {
    const std::string message = RefusalOf("password=Hidden#123\n", mode);
    EXPECT_NE(message.find(DatabaseConfigPath()), std::string::npos) << message;
    EXPECT_NE(message.find("chmod 600"), std::string::npos) << message;
    EXPECT_EQ(message.find("Hidden#123"), std::string::npos) << message;
  }
}

TEST_F(DatabaseCredentialsTest, UnknownOrMalformedLinesAreRefused) {
  EXPECT_NE(RefusalOf("passwd=x\n").find("unknown setting 'passwd'"), std::string::npos);
  EXPECT_NE(RefusalOf("user\n").find("Line 1"), std::string::npos);
  const std::string message = RefusalOf("password=Hidden#123\n=x\n");
  EXPECT_NE(message.find("Line 2"), std::string::npos);
  EXPECT_EQ(message.find("Hidden#123"), std::string::npos);
}

TEST_F(DatabaseCredentialsTest, EnvironmentOverridesTheFile) {
  WriteConfig("user=fileuser\npassword=filepw\n");
  ::setenv("SOCKETSERVER_DB_USER", "envuser", 1);
  ::setenv("SOCKETSERVER_DB_PASSWORD", "envpw", 1);
  const TDatabaseCredentials credentials = ReadDatabaseCredentials();
  EXPECT_EQ(credentials.UserName, "envuser");
  EXPECT_EQ(credentials.Password, "envpw");
}

}  // namespace
}  // namespace ss::appserver
