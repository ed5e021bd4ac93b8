/*
 * Tests installing, reading and removing the service as a systemd unit under the test root.
 * TServiceControlManager::Open checks the access asked for. CreateService checks the name, path,
 * display name and account, then writes a hardened unit into etc/systemd/system and, for automatic
 * start, the wants link. OpenService gives a handle whose QueryConfig and Delete work on that
 * unit, and QueryServiceConfig reads back what was written, so the tests check the round trip.
 */
#include "platform/service/ServiceManager.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/TempSysRoot.h"
#include "platform/service/ServiceAccount.h"
#include "platform/service/SystemError.h"
#include "platform/service/UnitFiles.h"

namespace ss::service {
namespace {

namespace fs = std::filesystem;
using ss::testing::TTempSysRoot;

class ServiceManagerTest : public ::testing::Test {
 protected:
  // A failed open is recorded as a test failure, but the pointer, possibly empty, is still
  // returned.
  std::unique_ptr<TServiceControlManager> OpenManager() {
    std::unique_ptr<TServiceControlManager> manager;
    EXPECT_EQ(TServiceControlManager::Open(SC_MANAGER_ALL_ACCESS, manager), NO_ERROR);
    return manager;
  }
  // An automatic-start request with no ServiceStartName set; the tests expect it to be installed
  // with User and Group socketserver.
  TServiceCreateInfo Info() const {
    TServiceCreateInfo info;
    info.ServiceName = "SocketServer";
    info.DisplayName = "Verdaline服务器";
    info.ServiceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
    info.StartType = SERVICE_AUTO_START;
    info.BinaryPathName = "/opt/socketserver/socketserver";
    return info;
  }
  // Unit is where CreateService writes the unit, and Link is the wants link that enables it.
  fs::path Unit() const { return FRoot.Path() / "etc/systemd/system/SocketServer.service"; }
  fs::path Link() const { return FRoot.Path() / "etc/systemd/system/multi-user.target.wants/SocketServer.service"; }

  TTempSysRoot FRoot;
};

TEST_F(ServiceManagerTest, CreateWritesTheUnitAndEnablesIt) {
  auto manager = OpenManager();
  ASSERT_EQ(manager->CreateService(Info()), NO_ERROR);
  const std::string unit = TTempSysRoot::ReadFile(Unit());
  for (const char* line :
       {"Description=Verdaline服务器\n", "Type=notify\n", "ExecStart=/opt/socketserver/socketserver\n",
        "User=socketserver\n", "Group=socketserver\n", "AmbientCapabilities=CAP_NET_BIND_SERVICE\n",
        "NoNewPrivileges=yes\n", "ProtectSystem=strict\n", "ProtectHome=yes\n", "PrivateTmp=yes\n",
        "StateDirectory=socketserver\n", "LogsDirectory=socketserver\n", "WantedBy=multi-user.target\n",
        "WatchdogSec=60\n", "Restart=on-failure\n", "RuntimeDirectory=socketserver\n"})
    EXPECT_NE(unit.find(line), std::string::npos) << line << " missing from:\n" << unit;
  // A test root is handed on to the service, and it may write there.
  EXPECT_NE(unit.find("Environment=SOCKETSERVER_SYSROOT=" + FRoot.Path().string() + "/\n"), std::string::npos);
  // The link is relative, ../SocketServer.service, so it resolves inside the test root as well as
  // on a real system.
  ASSERT_TRUE(fs::is_symlink(Link()));
  EXPECT_EQ(fs::read_symlink(Link()), "../SocketServer.service");
  EXPECT_TRUE(fs::exists(Link()));  // the link resolves inside the root

  // The round trip gives back the same fields, and the account reads as the dedicated socketserver
  // account.
  const auto config = QueryServiceConfig("SocketServer");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->DisplayName, "Verdaline服务器");
  EXPECT_EQ(config->BinaryPathName, "/opt/socketserver/socketserver");
  EXPECT_EQ(config->ServiceStartName, "socketserver");
  EXPECT_EQ(config->StartType, SERVICE_AUTO_START);
}

// The unit must carry the sandboxing lines. Each folder in WritablePaths is created with owner all
// and group read and execute, so only the service's account and group can reach it. When
// systemd-analyze is present, verify must accept the unit and security must score its exposure at
// 2.5 or less.
TEST_F(ServiceManagerTest, TheUnitIsHardenedAndTheServiceManagerTakesIt) {
  auto manager = OpenManager();
  TServiceCreateInfo info = Info();
  info.BinaryPathName = "/bin/true";  // verify wants a program that is there
  const fs::path data = FRoot.Path() / "opt/socketserver/data";
  info.WritablePaths = {data.string()};
  ASSERT_EQ(manager->CreateService(info), NO_ERROR);
  const std::string unit = TTempSysRoot::ReadFile(Unit());
  for (const char* line :
       {"SystemCallFilter=@system-service\n", "SystemCallArchitectures=native\n", "SystemCallErrorNumber=EPERM\n",
        "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n", "RestrictNamespaces=yes\n", "LockPersonality=yes\n",
        "RestrictRealtime=yes\n", "ProtectKernelLogs=yes\n", "ProtectClock=yes\n", "ProtectHostname=yes\n",
        "ProtectProc=invisible\n", "UMask=0077\n", "RemoveIPC=yes\n", "LimitCORE=0\n",
        "StateDirectoryMode=0750\n"})
    EXPECT_NE(unit.find(line), std::string::npos) << line << " missing from:\n" << unit;
  // The data folder: the service's account and group only.
  EXPECT_EQ(fs::status(data).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);

  // FindTool gives an empty string when the tool is not found, and the test then skips after the
  // unit checks above.
  const std::string analyze = FindTool("systemd-analyze");
  if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed";
  EXPECT_EQ(RunTool(analyze, {"verify", Unit().string()}, 60'000), 0) << unit;
  // Exposure at most 2.5 of 10 (the threshold counts tenths).
  EXPECT_EQ(RunTool(analyze, {"security", "--offline=true", "--threshold=25", Unit().string()}, 60'000), 0) << unit;
}

// Demand start writes no [Install] section and no link, and the unit reads back as demand start.
TEST_F(ServiceManagerTest, DemandStartIsNotEnabled) {
  auto info = Info();
  info.StartType = SERVICE_DEMAND_START;
  ASSERT_EQ(OpenManager()->CreateService(info), NO_ERROR);
  EXPECT_FALSE(fs::exists(Link()));
  EXPECT_EQ(TTempSysRoot::ReadFile(Unit()).find("[Install]"), std::string::npos);
  EXPECT_EQ(QueryServiceConfig("SocketServer")->StartType, SERVICE_DEMAND_START);
}

// A second create with a different binary fails with ERROR_SERVICE_EXISTS. It leaves the first
// unit exactly as it was and leaves no temporary file beside it.
TEST_F(ServiceManagerTest, SecondCreateFailsAndLeavesTheFirst) {
  auto manager = OpenManager();
  ASSERT_EQ(manager->CreateService(Info()), NO_ERROR);
  const std::string first = TTempSysRoot::ReadFile(Unit());
  auto other = Info();
  other.BinaryPathName = "/elsewhere/socketserver";
  EXPECT_EQ(manager->CreateService(other), ERROR_SERVICE_EXISTS);
  EXPECT_EQ(SysErrorMessage(ERROR_SERVICE_EXISTS), "The specified service already exists.");
  EXPECT_EQ(TTempSysRoot::ReadFile(Unit()), first);
  // Nothing half-written is left beside it.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(Unit().parent_path())) ++files;
  EXPECT_EQ(files, 2);  // the unit and the wants folder
}

// A unit under lib/systemd/system already counts as installed. The create is refused instead of
// writing a local unit that would take precedence over the packaged one.
TEST_F(ServiceManagerTest, APackagedUnitMeansTheServiceExists) {
  const fs::path packaged = FRoot.Path() / "lib/systemd/system/SocketServer.service";
  fs::create_directories(packaged.parent_path());
  std::ofstream(packaged) << "[Service]\nUser=socketserver\n";
  EXPECT_EQ(OpenManager()->CreateService(Info()), ERROR_SERVICE_EXISTS);
  EXPECT_FALSE(fs::exists(Unit())) << "no second unit beside the package's";
}

// Before the create, OpenService fails and leaves the handle empty. After Delete the unit and link
// are gone, and calling Delete or QueryConfig again on the same handle reports the service as
// missing instead of succeeding twice.
TEST_F(ServiceManagerTest, OpenAndDeleteRemoveUnitAndLink) {
  auto manager = OpenManager();
  std::unique_ptr<TServiceHandle> service;
  EXPECT_EQ(manager->OpenService("SocketServer", SERVICE_ALL_ACCESS, service), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(SysErrorMessage(ERROR_SERVICE_DOES_NOT_EXIST),
            "The specified service does not exist as an installed service.");
  EXPECT_FALSE(service);
  ASSERT_EQ(manager->CreateService(Info()), NO_ERROR);
  ASSERT_EQ(manager->OpenService("SocketServer", SERVICE_ALL_ACCESS, service), NO_ERROR);
  TServiceConfig config{};
  EXPECT_EQ(service->QueryConfig(config), NO_ERROR);
  EXPECT_EQ(config.ServiceStartName, "socketserver");
  EXPECT_EQ(service->Delete(), NO_ERROR);
  EXPECT_FALSE(fs::exists(Unit()));
  EXPECT_FALSE(fs::is_symlink(Link()));
  EXPECT_EQ(service->Delete(), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(service->QueryConfig(config), ERROR_SERVICE_DOES_NOT_EXIST);
}

// Spaces, '%', '$' and a double quote in the binary path, and "%n" in the display name, must be
// escaped in the unit so they read back unchanged. The writable folder is created for the service.
TEST_F(ServiceManagerTest, PathsAndNamesThatNeedEscapingReadBackUnchanged) {
  auto info = Info();
  info.BinaryPathName = "/opt/my server/100%/$HOME/socket\"server";
  info.DisplayName = "Server 100%n";
  const fs::path data = FRoot.Path() / "program dir/data";
  info.WritablePaths = {data.string()};
  ASSERT_EQ(OpenManager()->CreateService(info), NO_ERROR);
  const auto config = QueryServiceConfig("SocketServer");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->BinaryPathName, info.BinaryPathName);
  EXPECT_EQ(config->DisplayName, info.DisplayName);
  const std::string unit = TTempSysRoot::ReadFile(Unit());
  // The path is quoted because of its space, '%' becomes "%%", '$' becomes "$$", and the inner
  // quote is escaped with a backslash.
  EXPECT_NE(unit.find("ExecStart=\"/opt/my server/100%%/$$HOME/socket\\\"server\"\n"), std::string::npos) << unit;
  // The '-' prefix in ReadWritePaths tells systemd to ignore the path when it is missing.
  EXPECT_NE(unit.find("ReadWritePaths=\"-" + data.string() + "\""), std::string::npos) << unit;
  EXPECT_TRUE(fs::is_directory(data));  // made for the service
}

// Input that could add lines to the unit or leave the unit folder is refused before anything is
// written. A relative path or a line break gives ERROR_INVALID_PARAMETER, a slash in the name or
// an empty name gives ERROR_INVALID_NAME, and no unit file is left behind.
TEST_F(ServiceManagerTest, WhatAUnitCannotHoldIsRefused) {
  struct TCase {
    const char* What;
    std::string Name, Display, Path;
    DWORD Error;
  };
  const TCase cases[] = {
      {"relative path", "SocketServer", "x", "socketserver", ERROR_INVALID_PARAMETER},
      {"line break in the display name", "SocketServer", "x\n[Service]\nUser=root", "/bin/x", ERROR_INVALID_PARAMETER},
      {"line break in the path", "SocketServer", "x", "/bin/x\nUser=root", ERROR_INVALID_PARAMETER},
      {"slash in the name", "../SocketServer", "x", "/bin/x", ERROR_INVALID_NAME},
      {"empty name", "", "x", "/bin/x", ERROR_INVALID_NAME},
  };
  auto manager = OpenManager();
  for (const TCase& c : cases) {
    auto info = Info();
    info.ServiceName = c.Name;
    info.DisplayName = c.Display;
    info.BinaryPathName = c.Path;
    EXPECT_EQ(manager->CreateService(info), c.Error) << c.What;
  }
  EXPECT_FALSE(fs::exists(Unit()));
}

// An account containing a line break is refused with ERROR_INVALID_SERVICE_ACCOUNT and writes
// nothing, so the next create succeeds. LocalSystem installs under the dedicated socketserver
// account.
TEST_F(ServiceManagerTest, AnAccountThatIsNoAccountNameIsRefused) {
  auto info = Info();
  info.ServiceStartName = "root\nUser=root";
  EXPECT_EQ(OpenManager()->CreateService(info), ERROR_INVALID_SERVICE_ACCOUNT);
  info.ServiceStartName = "LocalSystem";  // the local system account: the dedicated one
  ASSERT_EQ(OpenManager()->CreateService(info), NO_ERROR);
  EXPECT_EQ(QueryServiceConfig("SocketServer")->ServiceStartName, "socketserver");
}

// With the unit folder read-only, an open asking for all access is refused up front with
// ERROR_ACCESS_DENIED, while an open that only queries still succeeds. The test is skipped as root
// because permission bits do not stop root.
TEST(ServiceManagerAccessTest, NoRightToWriteTheUnitFolderIsAccessDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  TTempSysRoot root;
  fs::create_directories(root.Path() / "etc/systemd/system/multi-user.target.wants");
  fs::permissions(root.Path() / "etc/systemd/system", fs::perms::owner_read | fs::perms::owner_exec);
  std::unique_ptr<TServiceControlManager> manager;
  EXPECT_EQ(TServiceControlManager::Open(SC_MANAGER_ALL_ACCESS, manager), ERROR_ACCESS_DENIED);
  EXPECT_EQ(TServiceControlManager::Open(SERVICE_QUERY_CONFIG, manager), NO_ERROR);
  // Write permission is given back so that the temporary root can be removed afterwards.
  fs::permissions(root.Path() / "etc/systemd/system", fs::perms::owner_all);
}

}  // namespace
}  // namespace ss::service
