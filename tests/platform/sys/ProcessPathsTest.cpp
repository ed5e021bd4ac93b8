/*
 * Checks where the process finds itself and its machine root. The executable path must be absolute
 * and name this test program. The root comes from SOCKETSERVER_SYSROOT, and MachinePath and
 * StateFolder are built on it.
 */
#include <stdlib.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/sys/ProcessPaths.h"

namespace ss::sys {
namespace {

TEST(ProcessPaths, ExecutableIsThisTestProgramInItsFolder) {
  const std::string path = ExecutablePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  // The file name is everything after the last slash, and the folder is what comes before it,
  // without that slash.
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "test_platform_sys");
  EXPECT_EQ(ProgramFolder(), path.substr(0, path.rfind('/')));
}

// Sets SOCKETSERVER_SYSROOT (or unsets it for nullopt) for one case and puts
// back what was there.
class TRootVariable {
 public:
  explicit TRootVariable(const std::optional<std::string>& value) {
    if (const char* old = ::getenv(kName)) FOld = old;
    if (value) ::setenv(kName, value->c_str(), 1);
    else ::unsetenv(kName);
  }
  ~TRootVariable() {
    if (FOld) ::setenv(kName, FOld->c_str(), 1);
    else ::unsetenv(kName);
  }

 private:
  static constexpr const char* kName = "SOCKETSERVER_SYSROOT";
  std::optional<std::string> FOld;
};

TEST(ProcessPaths, MachineRootComesFromTheVariableOrIsTheRealRoot) {
  const struct {
    std::optional<std::string> Variable;
    const char* Root;
  } cases[] = {
      {std::nullopt, "/"},
      {"", "/"},
      {"/", "/"},
      {"/tmp/ss-root", "/tmp/ss-root/"},
      {"/tmp/ss-root/", "/tmp/ss-root/"},
      {".run", ".run/"},
  };
  // An unset or empty variable gives "/", and a missing trailing slash is added, so "/tmp/ss-root"
  // and ".run" each gain one while a relative root stays relative. Each case's variable lives only
  // for its turn of the loop.
  for (const auto& c : cases) {
    const TRootVariable variable(c.Variable);
    EXPECT_EQ(MachineRoot(), c.Root) << c.Variable.value_or("(unset)");
    EXPECT_EQ(MachinePath("etc/socketserver/database.conf"), std::string(c.Root) + "etc/socketserver/database.conf");
    EXPECT_EQ(StateFolder(), std::string(c.Root) + "var/lib/socketserver");
  }
}

}  // namespace
}  // namespace ss::sys
