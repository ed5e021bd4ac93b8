#include "startup/ProgramControl.h"

#include "appserver/comserver/ComServer.h"
#include "console/ConsoleBackup.h"
#include "console/MainForm.h"

namespace ss::startup {

dispatch::IPortList& TProgramControl::PortList() { return FConsole; }

std::vector<dispatch::TConnectionRow> TProgramControl::ConnectionRows() { return FConsole.ConnectionRowList(); }

std::vector<std::uint64_t> TProgramControl::Disconnect(const std::vector<std::uint64_t>& ids) {
  return FConsole.DisconnectRows(ids);
}

long TProgramControl::LiveObjects() { return FComServer.ObjectCount(); }

backup::TBackupClock& TProgramControl::BackupClock() { return FBackup.Clock(); }

backup::TBackupRecord& TProgramControl::BackupRecord() { return FBackup.Record(); }

backup::TBackupRunnerSettings TProgramControl::RunnerSettings() { return FBackup.RunnerSettings(); }

void TProgramControl::SavePortSettings() { dispatch::SavePortSettings(FConsole); }

}  // namespace ss::startup
