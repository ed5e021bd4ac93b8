// Installing and uninstalling in a temporary machine root, and the run
// without a service controller.
#include "startup/ServiceApplication.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "ServiceFakes.h"
#include "platform/base/Errors.h"
#include "support/TempSysRoot.h"
#include "platform/service/ServiceConfig.h"
#include "startup/SocketService.h"
#include "support/ScriptedNotice.h"

namespace ss::startup {
namespace {

namespace fs = std::filesystem;
using namespace ss::service;
using testing::TEvent;
using testing::TFakeApplication;
using testing::TMemoryEventLog;
using ss::testing::TScriptedNotice;
using TBox = TScriptedNotice::TBox;

constexpr const char* kExePath = "/opt/socketserver/socketserver";

class ServiceApplicationTest : public ::testing::Test {
 protected:
  int Run(const std::vector<std::string>& arguments) {
    TServiceApplication application({FController, FEventLog, FNotice, FApplication, kExePath});
    application.CreateService(std::make_unique<TSocketService>(FController, FEventLog, FApplication, "/opt/socketserver"));
    return application.Run(arguments);
  }
  static TBox Information(const std::string& text) { return {"Information", text, sys::MB_OK | sys::MB_ICONINFORMATION}; }
  static TBox Error(const std::string& text) { return {"Error", text, sys::MB_OK | sys::MB_ICONERROR}; }
  fs::path Unit() const { return FRoot.Path() / "etc/systemd/system/SocketServer.service"; }

  ss::testing::TTempSysRoot FRoot;
  TSystemdServiceController FController;
  TMemoryEventLog FEventLog;
  TScriptedNotice FNotice;
  TFakeApplication FApplication;
};

TEST(ServiceSwitchTest, OnlyDashOrSlashAndTheWholeNameInAnyCase) {
  struct TCase {
    const char* Argument;
    bool Install;
  } const cases[] = {
      {"-install", true}, {"/INSTALL", true}, {"/InStAlL", true}, {"\\INSTALL", false},
      {"INSTALL", false}, {"/installnow", false}, {"--install", false}, {"/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(FindServiceSwitch({c.Argument}, "INSTALL"), c.Install) << c.Argument;
  EXPECT_TRUE(FindServiceSwitch({"x", "-silent"}, "SILENT"));
}

TEST_F(ServiceApplicationTest, InstallWritesTheServiceAndSaysSo) {
  EXPECT_EQ(Run({"-install"}), 0);
  const auto config = QueryServiceConfig("SocketServer");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->DisplayName, "Verdaline服务器");
  EXPECT_EQ(config->StartType, SERVICE_AUTO_START);
  EXPECT_EQ(config->BinaryPathName, kExePath);
  EXPECT_EQ(config->ServiceStartName, "socketserver");
  EXPECT_NE(ss::testing::TTempSysRoot::ReadFile(Unit()).find("ReadWritePaths=-/opt/socketserver/data "),
            std::string::npos);
  EXPECT_EQ(FNotice.Boxes, std::vector<TBox>{Information("Service installed successfully")});
  EXPECT_EQ(FApplication.Terminations, 0);  // no main loop for a switch
}

TEST_F(ServiceApplicationTest, SilentInstallShowsNoBox) {
  EXPECT_EQ(Run({"/install", "/silent"}), 0);
  EXPECT_TRUE(QueryServiceConfig("SocketServer"));
  EXPECT_TRUE(FNotice.Boxes.empty());
}

TEST_F(ServiceApplicationTest, InstallOverAnInstalledServiceFailsWithTheSystemsText) {
  ASSERT_EQ(Run({"/install", "/silent"}), 0);
  EXPECT_EQ(Run({"/install", "/silent"}), 0);  // a failure box even when silent
  EXPECT_EQ(FNotice.Boxes, std::vector<TBox>{Error(
                               "Service \"Verdaline服务器\" failed to install with error: \"System Error.  Code: "
                               "1073.\r\nThe specified service already exists.\"")});
}

TEST_F(ServiceApplicationTest, UninstallOfAMissingServiceFails) {
  EXPECT_EQ(Run({"-UNINSTALL"}), 0);
  EXPECT_EQ(FNotice.Boxes, std::vector<TBox>{Error(
                               "Service \"Verdaline服务器\" failed to uninstall with error: \"System Error.  Code: "
                               "1060.\r\nThe specified service does not exist as an installed service.\"")});
}

TEST_F(ServiceApplicationTest, UninstallRemovesTheService) {
  ASSERT_EQ(Run({"/install", "/silent"}), 0);
  EXPECT_EQ(Run({"/uninstall"}), 0);
  EXPECT_FALSE(QueryServiceConfig("SocketServer"));
  EXPECT_FALSE(fs::exists(Unit()));
  EXPECT_EQ(FNotice.Boxes, std::vector<TBox>{Information("Service uninstalled successfully")});
  ASSERT_EQ(Run({"/install", "/silent"}), 0);
  EXPECT_EQ(Run({"/uninstall", "-SILENT"}), 0);
  EXPECT_EQ(FNotice.Boxes.size(), 1u);
}

TEST_F(ServiceApplicationTest, InstallWinsWhenBothAreGiven) {
  EXPECT_EQ(Run({"-uninstall", "-install"}), 0);
  EXPECT_TRUE(QueryServiceConfig("SocketServer"));
  EXPECT_EQ(FNotice.Boxes, std::vector<TBox>{Information("Service installed successfully")});
}

TEST_F(ServiceApplicationTest, AManagerThatCannotBeOpenedEndsTheStartUp) {
  fs::create_directories(FRoot.Path() / "etc");
  std::ofstream(FRoot.Path() / "etc/systemd") << "not a folder";
  try {
    Run({"/install"});
    FAIL() << "no error";
  } catch (const EError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("System Error.  Code: ")) << e.what();
  }
  EXPECT_TRUE(FNotice.Boxes.empty());
}

TEST_F(ServiceApplicationTest, BackslashInstallServesAndFailsToConnect) {
  ::unsetenv("NOTIFY_SOCKET");
  EXPECT_EQ(Run({"\\INSTALL"}), 0);
  EXPECT_FALSE(QueryServiceConfig("SocketServer"));
  EXPECT_TRUE(FNotice.Boxes.empty());
  EXPECT_EQ(FApplication.Terminations, 1);
  EXPECT_EQ(FApplication.ConsoleStarts, 0);
  EXPECT_EQ(FEventLog.Events(), (std::vector<TEvent>{
                                    {"socketserver", "The service process could not connect to the service controller."}}));
}

}  // namespace
}  // namespace ss::startup
