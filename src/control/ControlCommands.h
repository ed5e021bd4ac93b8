// TControlCommands: the control channel's requests and what each one does
// to the running server. Every command reads or changes the server's state
// on the main thread (TMainThreadCalls), where the console runs its own
// commands, so a request and the console never meet half-way.
//
//   status                the ports with their settings and state, the
//                         connections, live objects, the restore flag, the
//                         backup settings and the last backup or restore,
//                         the run mode and the uptime
//   connections           the connection list's rows (id, port, address,
//                         host, activity time)
//   disconnect ID...      closes those connections as "断开连接(&D)" does
//   backup                a backup now, to the stored folder, with progress
//   restore YYMMDD        a restore of that day, as the dialog's "手工恢复"
//   backup-time HH:MM     stores "h" and "m" in serverSet.ini, as the
//                         dialog writes them, and puts them in force
//   backup-folder PATH    stores "路径" in serverSet.ini (an absolute path)
//   auto-backup on|off    stores "auto" as the dialog's box does
//   ports                 the ports with their settings and state
//   port-set PORT KEY=V.. changes that port (port=, threads=, timeout=,
//                         intercept=) by the property page's rules: the
//                         same checks and texts, its question before
//                         connections are killed answered by "yes"
//   port-add PORT KEY=V.. a new port PORT, as the page's add and apply
//   port-remove PORT      removes that port (one must stay)
//                         Port changes are saved to the settings key at
//                         once (a service's console window never closes).
//   health                healthy when every configured port listens, no
//                         restore runs and the site database answers
//
// Results are JSON values (ControlProtocol.h); refusals raise EError with
// the reason. The handler runs on the channel's connection threads.
#pragma once

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "control/ControlChannel.h"
#include "control/ControlledServer.h"
#include "control/MainThreadCalls.h"

namespace ss::control {

struct TControlCommandsSettings {
  TMainThreadCalls* Main = nullptr;      // must outlive the commands
  IControlledServer* Server = nullptr;   // main thread only; must outlive the commands
  std::string ProgramFolder;             // serverSet.ini is here
  bool ServiceMode = false;
  // Raises with the reason when the site database does not answer a cheap
  // query; any thread. Empty: not checked.
  std::function<void()> CheckDatabase;
  // A backup's or restore's note for the event log; any thread. Empty: none.
  std::function<void(const std::string&)> LogNote;
  std::chrono::steady_clock::time_point Started = std::chrono::steady_clock::now();
};

class TControlCommands final : public IControlHandler {
 public:
  explicit TControlCommands(TControlCommandsSettings settings) : FSettings(std::move(settings)) {}

  std::string Handle(const TControlRequest& request, const TPeer& peer, IControlReply& reply) override;

  // Each command's result (the parts of Handle, public for the tests).
  nlohmann::json Status();
  nlohmann::json Connections();
  nlohmann::json Disconnect(const std::vector<std::string>& ids);
  nlohmann::json Backup(IControlReply& reply);
  nlohmann::json Restore(const std::string& day, IControlReply& reply);
  nlohmann::json BackupTime(const std::string& time);
  nlohmann::json BackupFolder(const std::string& folder);
  nlohmann::json AutoBackup(const std::string& onOff);
  nlohmann::json Ports();
  nlohmann::json PortSet(const std::vector<std::string>& arguments, bool yes);
  nlohmann::json PortAdd(const std::vector<std::string>& arguments, bool yes);
  nlohmann::json PortRemove(const std::string& port);
  nlohmann::json Health();

 private:
  // Runs work on the main thread (see TMainThreadCalls::Run).
  void OnMain(std::function<void()> work, std::chrono::milliseconds limit = kMainThreadLimit,
              const std::function<void()>& tick = {});
  // Runs job with a backup runner on the main thread, the runner's progress
  // going to reply; records the outcome under kind (job's text, or the
  // failure) and, on failure, writes failedNote and the reason to the event
  // log before the failure is raised again. Returns job's text.
  std::string RunWithRunner(const char* kind, const char* failedNote, IControlReply& reply,
                            std::function<std::string(backup::TBackupRunner&)> job);

  TControlCommandsSettings FSettings;
};

// "HH:MM" as hour (0 to 23) and minute (0 to 59), one or two digits each;
// raises EError "'%s' is not a time of the form HH:MM" otherwise.
std::pair<int, int> ParseBackupTime(const std::string& time);

}  // namespace ss::control
