/*
 * Carries out the control commands. Handle checks the argument count and calls one method per
 * command. Each method checks its arguments on the connection thread, does the work that touches
 * the server inside OnMain, and passes results back through shared objects or captured copies
 * before the JSON answer is built. Backup and restore go through RunWithRunner, which records each
 * outcome and feeds progress ticks to the reply. Port changes go through ChangePorts and the
 * property page's rules, with every question answered by the request's yes flag.
 */
#include "control/ControlCommands.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

#include "appserver/db/RestoreFlag.h"
#include "backup/BackupSettings.h"
#include "dispatch/PortPageRules.h"
#include "dispatch/SocketDispatcher.h"
#include "platform/base/Errors.h"
#include "platform/com/OleDate.h"

namespace ss::control {

using nlohmann::json;

namespace {

// Fixed widths, zero-padded: hour 4, minute 5 and second 6 print as 04:05:06 after the date part.
std::string TimeText(const backup::TLocalTime &t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.Year,
                t.Month, t.Day, t.Hour, t.Minute, t.Second);
  return text;
}

std::string ActivityText(com::DATE date) {
  com::TOleDateParts parts;
  // An activity time that does not decode gives an empty text rather than an error.
  if (!com::DecodeOleDate(date, parts, true))
    return {};
  return TimeText({parts.Year, parts.Month, parts.Day, parts.Hour, parts.Minute,
                   parts.Second});
}

bool AllDigits(const std::string &text) {
  // Empty is not digits, so callers refuse empty ids, times and days through this check.
  if (text.empty())
    return false;
  for (const char c : text)
    if (c < '0' || c > '9')
      return false;
  return true;
}

// The ports as the port list holds them. Main thread.
json PortStates(const dispatch::IPortList &ports) {
  json list = json::array();
  // Reads the live dispatchers, so every caller runs it inside OnMain or on the main thread.
  for (int index = 0; index < ports.PortCount(); ++index) {
    const dispatch::TSocketDispatcher &port = ports.PortAt(index);
    list.push_back({{"port", port.Port()},
                    {"threadCacheSize", port.ThreadCacheSize()},
                    {"interceptGUID", port.InterceptGUID()},
                    {"timeout", port.Timeout()},
                    {"listening", port.Active()}});
  }
  return list;
}

// The operator of a port change is the ctl user: a question is answered by
// their --yes, and kept to tell them when it was not.
class TRequestNotice final : public sys::IOperatorNotice {
public:
  explicit TRequestNotice(bool yes) : FYes(yes) {}
  void ReportError(const std::string &text) override { Errors.push_back(text); }
  // Every question is answered at once from the yes flag and recorded, so ChangePorts can quote
  // the last one when it was declined.
  int MessageBox(const std::string &text, const std::string &,
                 std::uint32_t) override {
    Questions.push_back(text);
    return FYes ? sys::IDYES : sys::IDNO;
  }
  std::vector<std::string> Questions;
  std::vector<std::string> Errors;

private:
  bool FYes;
};

// The index of the port numbered number; raises when there is none.
int PortIndex(const dispatch::TPortList &ports, const std::string &number) {
  // Compared as decimal text: "080" does not match port 80, so it raises.
  for (int index = 0; index < ports.PortCount(); ++index)
    if (std::to_string(ports.PortAt(index).Port()) == number)
      return index;
  throw EError("no port " + number + " is configured");
}

// The fields with the KEY=VALUE arguments (port, threads, timeout,
// intercept) put in; marked modified.
dispatch::TPortFields WithChanges(dispatch::TPortFields fields,
                                  const std::vector<std::string> &changes) {
  for (const std::string &change : changes) {
    // A change without '=' is refused. Later changes of the same key overwrite earlier ones:
    // threads=5 threads=8 leaves "8". "port=" sets an empty value, which is left to the rules to
    // judge.
    const std::size_t equals = change.find('=');
    const std::string key = change.substr(0, equals);
    const std::string value =
        equals == std::string::npos ? std::string() : change.substr(equals + 1);
    if (equals == std::string::npos)
      throw EError("'" + change + "' is not KEY=VALUE");
    if (key == "port")
      fields.Port = value;
    else if (key == "threads")
      fields.ThreadCacheSize = value;
    else if (key == "timeout")
      fields.Timeout = value;
    else if (key == "intercept")
      fields.InterceptGUID = value;
    else
      throw EError(
          "'" + key +
          "' is no setting of a port (port, threads, timeout, intercept)");
  }
  fields.Modified = true;
  return fields;
}

// Keeps the last position a run reached, for the waiting request's ticks.
class TProgressHolder final : public backup::IBackupProgress {
public:
  void SetProgress(int position) override {
    // Relaxed atomic: the main thread writes positions during a run while the connection thread
    // reads them in ticks, and only the latest value matters.
    Position.store(position, std::memory_order_relaxed);
  }
  std::atomic<int> Position{0};
};

} // namespace

std::pair<int, int> ParseBackupTime(const std::string &time) {
  const std::size_t colon = time.find(':');
  // Built once and raised for each kind of rejection.
  const EError bad("'" + time + "' is not a time of the form HH:MM");
  if (colon == std::string::npos)
    throw bad;
  const std::string hour = time.substr(0, colon);
  const std::string minute = time.substr(colon + 1);
  // At most two digits each, so stoi cannot overflow. Example: "7:05" gives {7, 5}, while "24:00",
  // "7:60" and ":30" (an empty hour) raise.
  if (!AllDigits(hour) || !AllDigits(minute) || hour.size() > 2 ||
      minute.size() > 2)
    throw bad;
  const int h = std::stoi(hour);
  const int m = std::stoi(minute);
  if (h > 23 || m > 59)
    throw bad;
  return {h, m};
}

void TControlCommands::OnMain(std::function<void()> work,
                              std::chrono::milliseconds limit,
                              const std::function<void()> &tick) {
  // Hands work to the main thread through the settings' Main, with the limit and the tick for the
  // wait. Callers read their results after this returns.
  FSettings.Main->Run(std::move(work), limit, tick);
}

json TControlCommands::Status() {
  // Shared and captured by value, so the main-thread work writes into an object it keeps alive
  // itself. server and programFolder are copied in for the same reason.
  auto result = std::make_shared<json>();
  IControlledServer *server = FSettings.Server;
  const std::string programFolder = FSettings.ProgramFolder;
  OnMain([result, server, programFolder] {
    json &status = *result;
    status["ports"] = PortStates(server->PortList());
    status["connections"] = server->ConnectionRows().size();
    status["liveObjects"] = server->LiveObjects();
    const backup::TBackupSettings stored(programFolder);
    backup::TBackupClock &clock = server->BackupClock();
    std::string folder = stored.Folder();
    // No stored folder: the status shows the default the runner would use, while folderStored says
    // that none was set.
    if (folder.empty()) {
      try {
        folder = backup::DefaultBackupFolder(server->RunnerSettings());
      } catch (const std::exception &) {
        folder.clear(); // the database settings cannot be read now; a run
                        // reports why
      }
    }
    const std::string autoText = stored.AutoBackupText();
    // The stored text "0" reads as on, "1" as off, and anything else, such as an empty text, as
    // unset.
    status["backup"] = {{"folder", folder},
                        {"folderStored", !stored.Folder().empty()},
                        {"hour", clock.BackupHour()},
                        {"minute", clock.BackupMinute()},
                        {"auto", autoText == "0"   ? "on"
                                 : autoText == "1" ? "off"
                                                   : "unset"}};
    if (const auto last = server->BackupRecord().Last()) {
      status["lastRun"] = {{"kind", last->Kind},
                           {"ended", TimeText(last->When)},
                           {"ok", last->Ok},
                           {"text", last->Text}};
    } else {
      status["lastRun"] = nullptr;
    }
  });
  json &status = *result;
  // These fields need no main thread: the restore flag is atomic, and pid and uptime belong to
  // this process.
  status["restoreInProgress"] = appserver::RestoreInProgress.load() != 0;
  status["mode"] = FSettings.ServiceMode ? "service" : "desktop";
  status["pid"] = static_cast<long>(::getpid());
  status["uptimeSeconds"] =
      std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::steady_clock::now() - FSettings.Started)
          .count();
  return status;
}

json TControlCommands::Connections() {
  auto rows = std::make_shared<std::vector<dispatch::TConnectionRow>>();
  IControlledServer *server = FSettings.Server;
  // Only the copy of the rows is taken on the main thread; formatting happens afterwards on the
  // connection thread.
  OnMain([rows, server] { *rows = server->ConnectionRows(); });
  json list = json::array();
  for (const dispatch::TConnectionRow &row : *rows) {
    list.push_back({{"id", row.Id},
                    {"port", row.LocalPort},
                    {"address", row.Address},
                    {"host", row.Host},
                    {"activity", ActivityText(row.ActivityTime)}});
  }
  return list;
}

json TControlCommands::Disconnect(const std::vector<std::string> &ids) {
  if (ids.empty())
    throw EError(
        "disconnect needs the ids of the connections (see connections)");
  auto wanted = std::make_shared<std::vector<std::uint64_t>>();
  for (const std::string &id : ids) {
    // At most 19 digits, so stoull stays below 2^64 and cannot throw out of range.
    if (!AllDigits(id) || id.size() > 19)
      throw EError("'" + id + "' is not a connection id");
    wanted->push_back(std::stoull(id));
  }
  auto found = std::make_shared<std::vector<std::uint64_t>>();
  IControlledServer *server = FSettings.Server;
  OnMain([wanted, found, server] { *found = server->Disconnect(*wanted); });
  json unknown = json::array();
  // Example: ids 3 and 7, where only 3 was found, give disconnected [3] and unknown [7].
  for (const std::uint64_t id : *wanted)
    if (std::find(found->begin(), found->end(), id) == found->end())
      unknown.push_back(id);
  return {{"disconnected", *found}, {"unknown", unknown}};
}

std::string TControlCommands::RunWithRunner(
    const char *kind, const char *failedNote, IControlReply &reply,
    std::function<std::string(backup::TBackupRunner &)> job) {
  auto progress = std::make_shared<TProgressHolder>();
  auto text = std::make_shared<std::string>();
  IControlledServer *server = FSettings.Server;
  try {
    // The runner is built and run on the main thread; the tick, on the waiting connection thread,
    // forwards the last position reached.
    OnMain(
        [progress, text, server, kind, job = std::move(job)] {
          try {
            backup::TBackupRunner runner(server->RunnerSettings(), *progress);
            *text = job(runner);
            // Success and failure both go to the backup record before the error is rethrown, so
            // status shows the last run either way.
            server->BackupRecord().Record(
                {kind, backup::LocalTimeNow(), true, *text});
          } catch (const std::exception &error) {
            server->BackupRecord().Record(
                {kind, backup::LocalTimeNow(), false, error.what()});
            throw;
          }
        },
        kBackupRunLimit,
        [&] {
          reply.Progress(progress->Position.load(std::memory_order_relaxed));
        });
  } catch (const std::exception &error) {
    // A failure is logged with the note's prefix and rethrown, so the request still ends with an
    // error line.
    if (FSettings.LogNote)
      FSettings.LogNote(std::string(failedNote) + error.what());
    throw;
  }
  // Sent only after success: the gauge ends full even when the runner's last position was lower.
  reply.Progress(backup::kGaugeFull);
  return *text;
}

json TControlCommands::Backup(IControlReply &reply) {
  // Filled inside the job on the main thread and read here after the run to build the answer.
  auto outcome = std::make_shared<backup::TBackupOutcome>();
  const std::string note =
      RunWithRunner("backup", "数据备份失败: ", reply,
                    [outcome](backup::TBackupRunner &runner) {
                      *outcome = runner.RunBackup();
                      return backup::BackupDoneNote(*outcome);
                    });
  if (FSettings.LogNote)
    FSettings.LogNote(note);
  // removed is null when the housekeeping gives no count.
  return {{"file", outcome->File},
          {"size", outcome->Size},
          {"removed", outcome->Housekeeping.Removed
                          ? json(*outcome->Housekeeping.Removed)
                          : json(nullptr)},
          {"kept", outcome->Housekeeping.Kept}};
}

json TControlCommands::Restore(const std::string &day, IControlReply &reply) {
  // Exactly six digits; what the day means is left to the runner.
  if (day.size() != 6 || !AllDigits(day))
    throw EError("'" + day + "' is not a day of the form yymmdd");
  const std::string file =
      RunWithRunner("restore", "数据恢复失败: ", reply,
                    [day](backup::TBackupRunner &runner) {
                      return runner.RunRestore(day);
                    });
  if (FSettings.LogNote)
    FSettings.LogNote("数据恢复完成: " + file);
  return {{"file", file}};
}

json TControlCommands::BackupTime(const std::string &time) {
  const auto parsed = ParseBackupTime(time);
  // Copied out of the pair: a lambda captures variables, not bindings.
  const int hour = parsed.first;
  const int minute = parsed.second;
  IControlledServer *server = FSettings.Server;
  const std::string folder = FSettings.ProgramFolder;
  OnMain([server, folder, hour, minute] {
    const backup::TBackupSettings stored(folder);
    // Stored as plain decimal text, so "07:05" is written as "7" and "5". The settings file is
    // written first, then the running clock is set.
    stored.WriteHour(std::to_string(hour));
    stored.WriteMinute(std::to_string(minute));
    server->BackupClock().SetBackupTime(std::to_string(hour),
                                        std::to_string(minute));
  });
  return {{"hour", hour}, {"minute", minute}};
}

json TControlCommands::BackupFolder(const std::string &folder) {
  // Only absolute paths pass. A path made only of slashes, "/" or "//", is the root and is
  // refused, while "/srv/backup" passes.
  if (folder.empty() || folder[0] != '/')
    throw EError("'" + folder + "' is not an absolute path");
  if (folder.find_first_not_of('/') == std::string::npos)
    throw EError("The backup folder " + folder +
                 " is the root of the file system: choose another folder for "
                 "the backups");
  const std::string programFolder = FSettings.ProgramFolder;
  OnMain([programFolder, folder] {
    backup::TBackupSettings(programFolder).WriteFolder(folder);
  });
  return {{"folder", folder}};
}

json TControlCommands::AutoBackup(const std::string &onOff) {
  if (onOff != "on" && onOff != "off")
    throw EError("auto-backup takes on or off, not '" + onOff + "'");
  const bool on = onOff == "on";
  const std::string programFolder = FSettings.ProgramFolder;
  OnMain([programFolder, on] {
    backup::TBackupSettings(programFolder).WriteAutoBackup(on);
  });
  return {{"auto", on}};
}

json TControlCommands::Ports() {
  auto result = std::make_shared<json>();
  IControlledServer *server = FSettings.Server;
  OnMain([result, server] { *result = PortStates(server->PortList()); });
  return *result;
}

namespace {

// Runs change with the property page's rules over the server's port list,
// on the main thread, then saves the list and puts the console's current
// port back. A question the user did not answer with yes ends the request.
json ChangePorts(TMainThreadCalls &main, IControlledServer *server, bool yes,
                 std::function<std::string(dispatch::TPortPageRules &,
                                           dispatch::TPortList &)>
                     change) {
  auto result = std::make_shared<json>();
  main.Run([result, server, yes, change = std::move(change)] {
    dispatch::TPortList &ports = server->PortList();
    // The selection before the change, put back afterwards when it still exists, otherwise the
    // first port, or -1 when none is left. Example: before is 2 and a removal leaves two ports, so
    // port 0 is selected.
    const int before = ports.Selected();
    TRequestNotice notice(yes);
    // Built with the recording notice, so a question the rules raise is answered by the yes flag
    // instead of a window.
    dispatch::TPortPageRules rules(ports, server->ServingContext(), notice);
    std::string done;
    try {
      done = change(rules, ports);
    } catch (...) {
      // The selection is put back on failure too, then the error is rethrown; nothing is saved.
      ports.SelectPort(before < ports.PortCount()
                           ? before
                           : (ports.PortCount() > 0 ? 0 : -1));
      throw;
    }
    ports.SelectPort(before >= 0 && before < ports.PortCount()
                         ? before
                         : (ports.PortCount() > 0 ? 0 : -1));
    // An empty result means the rules declined; the last recorded question says why, or the text
    // is plainly "declined" when there was none.
    if (done.empty()) {
      const std::string question = notice.Questions.empty()
                                       ? std::string("declined")
                                       : notice.Questions.back();
      throw EError(question + " (answer with --yes)");
    }
    // Saved only after a change the rules accepted.
    server->SavePortSettings();
    *result = {{"done", done}, {"ports", PortStates(ports)}};
  });
  return *result;
}

} // namespace

json TControlCommands::PortSet(const std::vector<std::string> &arguments,
                               bool yes) {
  // A port number plus at least one KEY=VALUE change.
  if (arguments.size() < 2)
    throw EError("port-set takes a port and one or more KEY=VALUE");
  const std::string number = arguments[0];
  const std::vector<std::string> changes(arguments.begin() + 1,
                                         arguments.end());
  return ChangePorts(
      *FSettings.Main, FSettings.Server, yes,
      [number, changes](dispatch::TPortPageRules &rules,
                        dispatch::TPortList &ports) -> std::string {
        // Selecting the port makes the rules show its fields; the changes go on top of those, as
        // if typed on the page.
        ports.SelectPort(PortIndex(ports, number));
        const dispatch::TPortFields fields =
            WithChanges(rules.Shown(), changes);
        if (rules.Apply(fields) == dispatch::TPortPageRules::EApplied::Declined)
          return {};
        return "port " + number + " changed";
      });
}

json TControlCommands::PortAdd(const std::vector<std::string> &arguments,
                               bool yes) {
  if (arguments.empty())
    throw EError("port-add takes the new port and KEY=VALUE settings");
  std::vector<std::string> changes(arguments.begin() + 1, arguments.end());
  // The number goes first as port=N, so a later port= argument overrides it.
  changes.insert(changes.begin(), "port=" + arguments[0]);
  const std::string number = arguments[0];
  return ChangePorts(
      *FSettings.Main, FSettings.Server, yes,
      [changes, number](dispatch::TPortPageRules &rules,
                        dispatch::TPortList &ports) -> std::string {
        // Without a current port the rules have no fields to start from, so the first port, or
        // none, is selected first.
        if (!rules.HasCurrent())
          ports.SelectPort(ports.PortCount() > 0 ? 0 : -1);
        // As on the page: add (one past the port shown), then
        // type the number and settings and apply.
        rules.Add(rules.Shown());
        const dispatch::TPortFields fields =
            WithChanges(rules.Shown(), changes);
        if (rules.Apply(fields) == dispatch::TPortPageRules::EApplied::Declined)
          return {};
        return "port " + number + " added";
      });
}

json TControlCommands::PortRemove(const std::string &number) {
  // yes is false: any question the rules ask during removal is answered no.
  return ChangePorts(*FSettings.Main, FSettings.Server, false,
                     [number](dispatch::TPortPageRules &rules,
                              dispatch::TPortList &ports) -> std::string {
                       ports.SelectPort(PortIndex(ports, number));
                       // The last port cannot be removed; this is refused before Remove is called.
                       if (!rules.CanRemove())
                         throw EError("port " + number +
                                      " is the only port: it stays");
                       rules.Remove(rules.Shown());
                       return "port " + number + " removed";
                     });
}

json TControlCommands::Health() {
  json problems = json::array();
  // Ports goes through the main thread; listening comes from each dispatcher's Active.
  json ports = Ports();
  if (ports.empty())
    problems.push_back("no port is configured");
  for (const json &port : ports)
    if (!port["listening"].get<bool>())
      problems.push_back("port " + std::to_string(port["port"].get<int>()) +
                         " is not listening");
  // During a restore the database is not probed; the restore itself is listed as the problem.
  if (appserver::RestoreInProgress.load() != 0) {
    problems.push_back("a restore of the site database is in progress");
  } else if (FSettings.CheckDatabase) {
    try {
      FSettings.CheckDatabase();
    } catch (const std::exception &error) {
      // A database failure becomes a listed problem, not an error, so health always answers.
      problems.push_back(std::string("the site database does not answer: ") +
                         error.what());
    }
  }
  return {
      {"healthy", problems.empty()}, {"problems", problems}, {"ports", ports}};
}

std::string TControlCommands::Handle(const TControlRequest &request,
                                     const TPeer &, IControlReply &reply) {
  const std::string &command = request.Command;
  const std::vector<std::string> &arguments = request.Arguments;
  // one and none raise before the command runs. The comma operator in each return makes none() run
  // before the command's call.
  auto one = [&]() -> const std::string & {
    if (arguments.size() != 1)
      throw EError(command + " takes one argument");
    return arguments[0];
  };
  auto none = [&] {
    if (!arguments.empty())
      throw EError(command + " takes no arguments");
  };
  if (command == "status")
    return none(), ResultLine(Status());
  if (command == "connections")
    return none(), ResultLine(Connections());
  if (command == "disconnect")
    return ResultLine(Disconnect(arguments));
  if (command == "backup")
    return none(), ResultLine(Backup(reply));
  if (command == "restore")
    return ResultLine(Restore(one(), reply));
  if (command == "backup-time")
    return ResultLine(BackupTime(one()));
  if (command == "backup-folder")
    return ResultLine(BackupFolder(one()));
  if (command == "auto-backup")
    return ResultLine(AutoBackup(one()));
  if (command == "ports")
    return none(), ResultLine(Ports());
  if (command == "health")
    return none(), ResultLine(Health());
  if (command == "port-set")
    return ResultLine(PortSet(arguments, request.Yes));
  if (command == "port-add")
    return ResultLine(PortAdd(arguments, request.Yes));
  if (command == "port-remove")
    return ResultLine(PortRemove(one()));
  // An unknown command, like every exception here, becomes the error line in the channel's Serve.
  throw EError("unknown command '" + command + "'");
}

} // namespace ss::control
