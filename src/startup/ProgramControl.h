// TProgramControl: the running program as the control channel sees it
// (control/ControlledServer.h): the console window's port list and
// connection rows, the COM server's live objects, the console's backup
// clock, record and runner settings.
//
// Owned by the program; made after the console and freed before it. Main
// thread only, as the interface says.
#pragma once

#include "control/ControlledServer.h"

namespace ss::appserver {
class TComServer;
}
namespace ss::console {
class TConsoleBackup;
class TfrmMain;
}  // namespace ss::console

namespace ss::startup {

class TProgramControl final : public control::IControlledServer {
 public:
  TProgramControl(console::TfrmMain& console, appserver::TComServer& comServer, console::TConsoleBackup& backup)
      : FConsole(console), FComServer(comServer), FBackup(backup) {}

  dispatch::TPortList& PortList() override;
  dispatch::TServingContext ServingContext() override;
  std::vector<dispatch::TConnectionRow> ConnectionRows() override;
  std::vector<std::uint64_t> Disconnect(const std::vector<std::uint64_t>& ids) override;
  long LiveObjects() override;
  backup::TBackupClock& BackupClock() override;
  backup::TBackupRecord& BackupRecord() override;
  backup::TBackupRunnerSettings RunnerSettings() override;
  void SavePortSettings() override;

 private:
  console::TfrmMain& FConsole;
  appserver::TComServer& FComServer;
  console::TConsoleBackup& FBackup;
};

}  // namespace ss::startup
