// IControlledServer: what the control channel reads and changes of the
// running server, over the same Qt-free models the console works on: the
// port list (dispatch's TPortList) and its serving context, the connection
// rows (dispatch's TConnectionRows values), the backup clock and record, and
// the live objects' count.
//
// Threads: every method on the main thread only (the channel gets there
// through TMainThreadCalls), as the console's own commands run.
#pragma once

#include <cstdint>
#include <vector>

#include "backup/BackupClock.h"
#include "backup/BackupRecord.h"
#include "backup/BackupRunner.h"
#include "dispatch/ConnectionRows.h"
#include "dispatch/PortList.h"
#include "dispatch/ServingContext.h"

namespace ss::control {

class IControlledServer {
 public:
  virtual dispatch::TPortList& PortList() = 0;
  // What a port of this server is made with (for port changes).
  virtual dispatch::TServingContext ServingContext() = 0;
  // The connection list's rows, in list order.
  virtual std::vector<dispatch::TConnectionRow> ConnectionRows() = 0;
  // Closes the connections of the rows with these ids; returns those found.
  virtual std::vector<std::uint64_t> Disconnect(const std::vector<std::uint64_t>& ids) = 0;
  // Application-server objects alive now.
  virtual long LiveObjects() = 0;
  virtual backup::TBackupClock& BackupClock() = 0;
  virtual backup::TBackupRecord& BackupRecord() = 0;
  // The settings a backup or restore runner of this server is made with.
  virtual backup::TBackupRunnerSettings RunnerSettings() = 0;
  // Writes the port settings as the console does when its window closes.
  virtual void SavePortSettings() = 0;

 protected:
  ~IControlledServer() = default;
};

}  // namespace ss::control
