/*
 * Tests reading an installed service's settings from systemd unit files under the test root.
 * QueryServiceConfig finds the unit by its name among the unit folders. It maps Description,
 * ExecStart and User to the display name, binary path and start account, and takes the start type
 * from whether a multi-user.target.wants link exists. ParseUnit and UnitValue are tested on their
 * own for the unit syntax.
 */
#include "platform/service/ServiceConfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "support/TempSysRoot.h"
#include "platform/service/UnitFiles.h"

namespace ss::service {
namespace {

namespace fs = std::filesystem;

class ServiceConfigTest : public ::testing::Test {
 protected:
  // Writes a unit file exactly as given, in binary so that line endings stay, in the named folder
  // below the root. By default it goes to the local etc/systemd/system folder.
  void WriteUnit(const std::string& name, const std::string& text, const char* folder = "etc/systemd/system") {
    const fs::path path = FRoot.Path() / folder / (name + ".service");
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // Makes the relative link that enabling the unit creates, ../name.service inside
  // multi-user.target.wants. This link is what turns the start type to automatic.
  void Enable(const std::string& name) {
    const fs::path wants = FRoot.Path() / "etc/systemd/system/multi-user.target.wants";
    fs::create_directories(wants);
    fs::create_symlink("../" + name + ".service", wants / (name + ".service"));
  }

  ss::testing::TTempSysRoot FRoot;
};

TEST_F(ServiceConfigTest, NotInstalledGivesNothing) {
  EXPECT_FALSE(QueryServiceConfig("SocketServer").has_value());
}

TEST_F(ServiceConfigTest, ReadsTheInstalledUnit) {
  WriteUnit("SocketServer",
            "# written by install\n"
            "[Unit]\n"
            "Description=Verdaline服务器\n"
            "After=network.target\n"
            "\n"
            "[Service]\n"
            "Type=notify\n"
            "ExecStart=/opt/socketserver/socketserver\n"
            "User = socketserver\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
  Enable("SocketServer");
  const auto config = QueryServiceConfig("SocketServer");
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->DisplayName, "Verdaline服务器");
  EXPECT_EQ(config->BinaryPathName, "/opt/socketserver/socketserver");
  // Spaces around "=" are trimmed, so "User = socketserver" reads as socketserver.
  EXPECT_EQ(config->ServiceStartName, "socketserver");
  EXPECT_EQ(config->StartType, SERVICE_AUTO_START);
}

// A unit with no User line reads as the "SYSTEM" account, and one with no wants link reads as
// demand start.
TEST_F(ServiceConfigTest, NoUserMeansTheSystemAccountAndNoLinkMeansDemandStart) {
  WriteUnit("Other", "[Unit]\nDescription=x\n[Service]\nExecStart=/bin/true\n");
  const auto config = QueryServiceConfig("Other");
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->ServiceStartName, "SYSTEM");
  EXPECT_EQ(config->StartType, SERVICE_DEMAND_START);
}

// The cases show a unit under etc or run winning over one under lib, and usr/lib winning over lib.
// Each unit's User line names its own folder, so ServiceStartName shows which file was chosen.
TEST_F(ServiceConfigTest, APackagedUnitIsFoundAndTheLocalOneComesFirst) {
  // Each row: the folders holding a unit (in the order written), the folder
  // whose unit counts.
  const std::vector<std::pair<std::vector<const char*>, const char*>> cases = {
      {{"lib/systemd/system"}, "lib/systemd/system"},
      {{"usr/lib/systemd/system"}, "usr/lib/systemd/system"},
      {{"lib/systemd/system", "usr/lib/systemd/system"}, "usr/lib/systemd/system"},
      {{"lib/systemd/system", "etc/systemd/system"}, "etc/systemd/system"},
      {{"run/systemd/system", "lib/systemd/system"}, "run/systemd/system"},
  };
  for (const auto& [folders, winner] : cases) {
    // The whole root is cleared between rows, so no unit from an earlier row can be found.
    fs::remove_all(FRoot.Path());
    for (const char* folder : folders)
      WriteUnit("SocketServer", std::string("[Service]\nUser=") + folder + "\n", folder);
    const auto config = QueryServiceConfig("SocketServer");
    ASSERT_TRUE(config.has_value()) << winner;
    EXPECT_EQ(config->ServiceStartName, winner);
    EXPECT_EQ(InstalledUnitPath("SocketServer"), (FRoot.Path() / winner / "SocketServer.service").string());
  }
}

// Another unit's name, a name climbing out of the unit folder, and an empty name each find
// nothing.
TEST_F(ServiceConfigTest, UnitsOfOtherNamesAndEscapingNamesAreNotFound) {
  WriteUnit("Other", "[Service]\nUser=someone\n");
  EXPECT_FALSE(QueryServiceConfig("SocketServer").has_value());
  EXPECT_FALSE(QueryServiceConfig("../system/Other").has_value());
  EXPECT_FALSE(QueryServiceConfig("").has_value());
}

// The parser accepts CRLF line ends and skips ';' comment lines. An empty assignment resets the
// earlier value, and a trailing backslash joins the next line. Keys belong to their own section,
// and only the first '=' splits, so "a=b" stays whole.
TEST(UnitParseTest, SectionsCommentsContinuationsAndResets) {
  const auto unit = ParseUnit(
      "[Service]\r\n"
      "; a comment\r\n"
      "User=first\r\n"
      "User=\r\n"
      "ExecStart=/bin/prog \\\n"
      "  --flag\n"
      "[Unit]\n"
      "User=elsewhere\n"
      "Description=a=b\n");
  EXPECT_EQ(UnitValue(unit, "Service", "User"), "");
  EXPECT_EQ(UnitValue(unit, "Service", "ExecStart"), "/bin/prog  --flag");
  EXPECT_EQ(UnitValue(unit, "Unit", "User"), "elsewhere");
  EXPECT_EQ(UnitValue(unit, "Unit", "Description"), "a=b");
}

}  // namespace
}  // namespace ss::service
