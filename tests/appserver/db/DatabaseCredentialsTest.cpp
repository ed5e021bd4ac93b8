// Database credentials: defaults, the settings file (refused unless only
// its owner, the server's user, may read and write it), environment
// overrides; the password never in a message nor left in the environment.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "appserver/db/DatabaseCredentials.h"
#include "appserver/db/SiteDatabase.h"
#include "appserver/TempFolder.h"
#include "platform/base/Errors.h"

namespace ss::appserver {
namespace {

// Each test points SOCKETSERVER_SYSROOT at its own temporary folder, so DatabaseConfigPath
// resolves inside it. The user and password overrides are also cleared, so each test starts from
// the built-in defaults.
class DatabaseCredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("SOCKETSERVER_SYSROOT", FRoot.Path().c_str(), 1);
    ::unsetenv("SOCKETSERVER_DB_USER");
    ::unsetenv("SOCKETSERVER_DB_PASSWORD");
    ::unsetenv("CREDENTIALS_DIRECTORY");
    // Unsetting the variable is not enough. A password taken by TakeDatabasePasswordVariable stays
    // in force after the variable is gone, and without this call it would carry over into the next
    // test.
    ForgetDatabasePasswordVariable();
  }
  void TearDown() override {
    ::unsetenv("CREDENTIALS_DIRECTORY");
    ::unsetenv("SOCKETSERVER_SYSROOT");
    ::unsetenv("SOCKETSERVER_DB_USER");
    ::unsetenv("SOCKETSERVER_DB_PASSWORD");
    ForgetDatabasePasswordVariable();
  }
  // The mode defaults to 0600, the only mode the reader accepts. chmod runs after writing because
  // the stream creates the file with whatever mode the umask gives.
  void WriteConfig(const std::string& content, mode_t mode = 0600) {
    const std::string path = DatabaseConfigPath();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The stream truncates the file, so a later call replaces the earlier content, as the charset
    // test relies on.
    std::ofstream(path) << content;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }
  // Returns the error text, or "" when reading succeeded. With "", every find for an expected
  // phrase fails, so an accepted file is reported as a failure.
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
  // With the root at R, the path is R + "/etc/socketserver/database.conf".
  EXPECT_EQ(DatabaseConfigPath(), FRoot.Path() + "/etc/socketserver/database.conf");
}

TEST_F(DatabaseCredentialsTest, DefaultsWithoutFileOrEnvironment) {
  const TDatabaseCredentials credentials = ReadDatabaseCredentials();
  EXPECT_EQ(credentials.UserName, "sysdba");
  EXPECT_EQ(credentials.Password, "plover88k");
  // PasswordGiven false marks the password as the built-in one. SiteConnectionParams relies on
  // this flag in the last test.
  EXPECT_FALSE(credentials.PasswordGiven);
  EXPECT_EQ(credentials.Database, "");
  EXPECT_EQ(credentials.LockTimeoutSeconds, 0);
}

TEST_F(DatabaseCredentialsTest, PrivateFileIsRead) {
  // This covers a '#' comment line, blanks around names and around '=', an empty line, and a CRLF
  // ending. Values other than the password lose their blanks and the trailing "\r".
  WriteConfig("# site database\nuser = operator\npassword= two words \n\ndatabase=dbhost:/srv/site.fdb\r\n");
  const TDatabaseCredentials credentials = ReadDatabaseCredentials();
  EXPECT_EQ(credentials.UserName, "operator");
  EXPECT_EQ(credentials.Password, " two words ");  // a password keeps its blanks
  EXPECT_TRUE(credentials.PasswordGiven);
  EXPECT_EQ(credentials.Database, "dbhost:/srv/site.fdb");
}

TEST_F(DatabaseCredentialsTest, FileOthersMayReadOrWriteIsRefusedWithoutShowingThePassword) {
  // Each mode adds one group or other read or write bit to 0600. For example, 0640 lets the group
  // read and 0602 lets others write.
  for (const mode_t mode : {0640, 0604, 0644, 0620, 0602, 0622}) {
    const std::string message = RefusalOf("password=Hidden#123\n", mode);
    EXPECT_NE(message.find(DatabaseConfigPath()), std::string::npos) << std::oct << mode << ": " << message;
    EXPECT_NE(message.find("chmod 600"), std::string::npos) << std::oct << mode << ": " << message;
    EXPECT_EQ(message.find("Hidden#123"), std::string::npos) << message;
  }
}

TEST_F(DatabaseCredentialsTest, FileOfAnotherUserIsRefused) {
  WriteConfig("password=Hidden#123\n");
  // Running as root, the file goes to uid 65534; otherwise it goes to root. chown by a non-root
  // user fails, and then the test is skipped.
  const uid_t other = ::geteuid() == 0 ? 65534 : 0;
  if (::chown(DatabaseConfigPath().c_str(), other, static_cast<gid_t>(-1)) != 0)
    GTEST_SKIP() << "only root can give the file to another user";
  try {
    ReadDatabaseCredentials();
    FAIL() << "the file of uid " << other << " was used";
  } catch (const EError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("belongs to another user"), std::string::npos) << message;
    EXPECT_EQ(message.find("Hidden#123"), std::string::npos) << message;
  }
}

// The file type has to be checked before the file is opened. Otherwise the test would hang on the
// FIFO instead of getting an error.
TEST_F(DatabaseCredentialsTest, SomethingElseThanAFileIsRefusedWithoutWaiting) {
  const std::string path = DatabaseConfigPath();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);  // opening it for reading would wait for a writer
  try {
    ReadDatabaseCredentials();
    FAIL() << "a FIFO was read";
  } catch (const EError& error) {
    EXPECT_NE(std::string(error.what()).find("not a regular file"), std::string::npos) << error.what();
  }
}

TEST_F(DatabaseCredentialsTest, LockTimeoutIsReadAndChecked) {
  WriteConfig("lock_timeout = 15\n");
  EXPECT_EQ(ReadDatabaseCredentials().LockTimeoutSeconds, 15);
  // The cases are -1 and 32768, just outside 0..32767, a word, and an empty value. Unlike charset,
  // lock_timeout does not accept an empty value.
  for (const char* value : {"-1", "32768", "ten", ""}) {
    const std::string message = RefusalOf(std::string("lock_timeout=") + value + "\n");
    EXPECT_NE(message.find("lock_timeout must be a number of seconds from 0 to 32767"), std::string::npos)
        << value << ": " << message;
  }
}

// charset= goes into the attach request: only the names of known sets, in
// letters, digits and '_'.
TEST_F(DatabaseCredentialsTest, CharSetIsReadAndChecked) {
  EXPECT_EQ(ReadDatabaseCredentials().CharSet, "");
  WriteConfig("charset = utf8\n");
  // The name is trimmed and upper-cased, so "utf8" is stored as "UTF8".
  EXPECT_EQ(ReadDatabaseCredentials().CharSet, "UTF8");
  WriteConfig("charset=\n");
  EXPECT_EQ(ReadDatabaseCredentials().CharSet, "");
  // The cases are an unknown name, a ';' separator, a blank between two names, a control byte, and
  // a name not on the accepted list.
  for (const char* value : {"KLINGON", "UTF8;x", "UTF8 GBK", "GBK\x02", "OCTETS"}) {
    const std::string message = RefusalOf(std::string("charset=") + value + "\n");
    EXPECT_NE(message.find("charset must be empty or one of NONE, ASCII"), std::string::npos) << value << ": " << message;
  }
}

TEST_F(DatabaseCredentialsTest, UnknownOrMalformedLinesAreRefused) {
  EXPECT_NE(RefusalOf("passwd=x\n").find("unknown setting 'passwd'"), std::string::npos);
  // A line with no '=' is refused with its line number.
  EXPECT_NE(RefusalOf("user\n").find("Line 1"), std::string::npos);
  const std::string message = RefusalOf("password=Hidden#123\n=x\n");
  EXPECT_NE(message.find("Line 2"), std::string::npos);
  EXPECT_EQ(message.find("Hidden#123"), std::string::npos);
}

TEST_F(DatabaseCredentialsTest, EnvironmentOverridesTheFile) {
  // Both variables win over the file's values.
  WriteConfig("user=fileuser\npassword=filepw\n");
  ::setenv("SOCKETSERVER_DB_USER", "envuser", 1);
  ::setenv("SOCKETSERVER_DB_PASSWORD", "envpw", 1);
  const TDatabaseCredentials credentials = ReadDatabaseCredentials();
  EXPECT_EQ(credentials.UserName, "envuser");
  EXPECT_EQ(credentials.Password, "envpw");
}

TEST_F(DatabaseCredentialsTest, PasswordVariableLeavesTheEnvironmentAndStaysInForce) {
  ::setenv("SOCKETSERVER_DB_PASSWORD", "envpw", 1);
  TakeDatabasePasswordVariable();
  EXPECT_EQ(std::getenv("SOCKETSERVER_DB_PASSWORD"), nullptr);  // programs started now do not inherit it
  EXPECT_EQ(ReadDatabaseCredentials().Password, "envpw");
  // A second read still gets the password, so the first read does not use up the value taken from
  // the environment.
  EXPECT_EQ(ReadDatabaseCredentials().Password, "envpw");
}

TEST_F(DatabaseCredentialsTest, PasswordVariableBytesAreWipedWhereTheEnvironmentHeldThem) {
  ::setenv("SOCKETSERVER_DB_PASSWORD", "Secret#42", 1);
  // The C library keeps the entry's memory after the variable goes, as the
  // kernel keeps the environment a process started with.
  const char* held = std::getenv("SOCKETSERVER_DB_PASSWORD");
  ASSERT_NE(held, nullptr);
  TakeDatabasePasswordVariable();
  // All 9 bytes of "Secret#42" are zeroed in the memory the environment entry used, yet the
  // password is still in force.
  EXPECT_EQ(std::string(held, 9), std::string(9, '\0'));
  EXPECT_EQ(ReadDatabaseCredentials().Password, "Secret#42");
}

// The order of precedence is: a database-password credential in CREDENTIALS_DIRECTORY, then the
// environment variable, then the file.
TEST_F(DatabaseCredentialsTest, TheServiceManagersCredentialGivesThePassword) {
  WriteConfig("password=filepw\n");
  ::setenv("SOCKETSERVER_DB_PASSWORD", "envpw", 1);
  const std::string folder = FRoot.Path() + "/credentials";
  std::filesystem::create_directories(folder);
  ::setenv("CREDENTIALS_DIRECTORY", folder.c_str(), 1);
  // No such credential: the others stand.
  EXPECT_EQ(ReadDatabaseCredentials().Password, "envpw");
  std::ofstream(folder + "/database-password") << "cred pw\n";
  TDatabaseCredentials credentials = ReadDatabaseCredentials();
  // The trailing newline is dropped, while the blank inside the password stays.
  EXPECT_EQ(credentials.Password, "cred pw");
  EXPECT_TRUE(credentials.PasswordGiven);
  // A folder in its place is refused, without a password being guessed.
  std::filesystem::remove(folder + "/database-password");
  std::filesystem::create_directories(folder + "/database-password");
  // A folder in the credential's place throws rather than falling back to the variable or the
  // file.
  try {
    ReadDatabaseCredentials();
    ADD_FAILURE() << "a folder was taken for the credential";
  } catch (const EError& error) {
    EXPECT_NE(std::string(error.what()).find("is not a regular file"), std::string::npos) << error.what();
  }
}

// With no password configured, a remote database, written host: or host/port:, gets an empty
// Password entry. A local path, or no database at all, gets the built-in default. A configured
// password is sent anywhere.
TEST_F(DatabaseCredentialsTest, TheBuiltInPasswordGoesToNoDatabaseServer) {
  struct TCase {
    const char* Name;
    const char* Config;
    const char* Sent;
  } cases[] = {
      {"local file, default", "database=/srv/site.fdb\n", "plover88k"},
      {"beside the program, default", "", "plover88k"},
      {"remote, default", "database=dbhost:/srv/site.fdb\n", ""},
      {"remote with port, default", "database=dbhost/3051:/srv/site.fdb\n", ""},
      {"remote, configured", "database=dbhost:/srv/site.fdb\npassword=given\n", "given"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteConfig(c.Config);
    // "/opt/socketserver/bin" is the program folder handed to SiteConnectionParams; the case with
    // no database line is named "beside the program".
    const TConnectionParams params = SiteConnectionParams("/opt/socketserver/bin", ReadDatabaseCredentials());
    EXPECT_EQ(params.Value("Password"), c.Sent);
  }
}

}  // namespace
}  // namespace ss::appserver
