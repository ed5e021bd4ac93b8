/*
 * Passes each question from the control channel to the console window, the COM server or the
 * backup it was given, and keeps no state of its own. The program frees this object in
 * CloseControlChannel before it resets the console, so the references stay valid.
 */
#include "startup/ProgramControl.h"

#include "appserver/comserver/ComServer.h"
#include "console/ConsoleBackup.h"
#include "console/MainForm.h"

namespace ss::startup {

dispatch::TPortList& TProgramControl::PortList() { return FConsole.PortListForControl(); }

dispatch::TServingContext TProgramControl::ServingContext() { return FConsole.ServingContext(); }

// Returns the console model's rows by value, as they are at the moment of the call.
std::vector<dispatch::TConnectionRow> TProgramControl::ConnectionRows() { return FConsole.Rows().Rows(); }

std::vector<std::uint64_t> TProgramControl::Disconnect(const std::vector<std::uint64_t>& ids) {
  return FConsole.DisconnectRows(ids);
}

long TProgramControl::LiveObjects() { return FComServer.ObjectCount(); }

backup::TBackupClock& TProgramControl::BackupClock() { return FBackup.Clock(); }

backup::TBackupRecord& TProgramControl::BackupRecord() { return FBackup.Record(); }

backup::TBackupRunnerSettings TProgramControl::RunnerSettings() { return FBackup.RunnerSettings(); }

// Saves through the dispatch layer from the console's Ports(), not through the list returned by
// PortList.
void TProgramControl::SavePortSettings() { dispatch::SavePortSettings(FConsole.Ports()); }

}  // namespace ss::startup
