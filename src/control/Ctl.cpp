/*
 * Runs the ctl command line from start to finish. RunCtl reads the leading options, takes the
 * first other word as the command and checks its argument count with CheckArguments. It then
 * connects to the control socket through TConnection and sends one request line. Reply lines are
 * read until one is final: progress lines go to the error stream as percentages and are skipped, a
 * reply without a true ok ends with the server's error and status, and a result is printed as
 * indented JSON or by PrintHuman. ResultStatus then maps some results to a failing exit status.
 */
#include "control/Ctl.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <sstream>

#include "control/ControlPeer.h"
#include "control/ControlProtocol.h"
#include "control/MainThreadCalls.h"

namespace ss::control {

using nlohmann::json;

// Printed to out on --help, and to err after the text of any usage error.
const char* const kCtlUsageText =
    "usage: socketserver ctl [--json] [--yes] [--socket PATH] COMMAND [ARGUMENT...]\n"
    "\n"
    "Asks the running server (the service or a desktop instance) over its control\n"
    "socket. Root, the server's account and members of its group may use it.\n"
    "\n"
    "Commands:\n"
    "  status              ports, connections, live objects, restore flag, backups, uptime\n"
    "  connections         the connected clients with their ids\n"
    "  disconnect ID...    close those clients' connections\n"
    "  backup              back the site database up now, to the stored folder\n"
    "  restore YYMMDD      restore that day's backup into the site database\n"
    "  backup-time HH:MM   store and use the time of the daily backup\n"
    "  backup-folder PATH  store the backup folder (an absolute path)\n"
    "  auto-backup on|off  store the automatic-backup switch\n"
    "  ports               the ports with their settings and state\n"
    "  port-set PORT KEY=VALUE...\n"
    "                      change a port: port=N threads=N timeout=MINUTES intercept=GUID\n"
    "                      (with clients connected it asks first: --yes answers)\n"
    "  port-add PORT [KEY=VALUE...]\n"
    "                      add a port and open it\n"
    "  port-remove PORT    remove a port (its clients are disconnected; one port stays)\n"
    "  health              exit 0 only when every port listens and the database answers\n"
    "\n"
    "Options:\n"
    "  --json              print the server's result as JSON\n"
    "  --yes               answer the server's questions with yes\n"
    "  --socket PATH       the control socket (default: the server's runtime folder)\n"
    "  --help              print this text\n"
    "\n"
    "Exit status: 0 done or healthy, 1 refused, failed or not healthy, 2 wrong\n"
    "command line, 3 no server answers, 4 not allowed to control the server.\n";

namespace {

using TClock = std::chrono::steady_clock;

// Longest reply line the client takes, in bytes.
constexpr std::size_t kMaxReplyLine = 16u << 20;
// How long the client waits for the next line of an ordinary request.
constexpr std::chrono::seconds kReplyLimit{60};

// Thrown by the option loop and CheckArguments. RunCtl catches it, prints Text and then the usage
// text, and exits with kCtlUsage.
struct TUsageError {
  std::string Text;
};

// These commands must get an empty argument list. Every other command's count is checked case by
// case in CheckArguments.
const std::set<std::string> kNoArguments = {"status", "connections", "backup", "ports", "health"};
// The client checks only that one argument is there. Its form, such as HH:MM or on|off, is sent to
// the server as given.
const std::set<std::string> kOneArgument = {"restore", "backup-time", "backup-folder", "auto-backup"};

// Checks only argument counts, never their contents, so a usage error is reported before any
// connection is made. For example, "port-set 8080" has one argument, fewer than two, and is
// refused. A command named in neither set nor below is unknown.
void CheckArguments(const std::string& command, const std::vector<std::string>& arguments) {
  if (kNoArguments.count(command) != 0) {
    if (!arguments.empty()) throw TUsageError{command + " takes no arguments"};
  } else if (kOneArgument.count(command) != 0) {
    if (arguments.size() != 1) throw TUsageError{command + " takes one argument"};
  } else if (command == "disconnect") {
    if (arguments.empty()) throw TUsageError{"disconnect needs the ids of the connections (see connections)"};
  } else if (command == "port-set") {
    if (arguments.size() < 2) throw TUsageError{"port-set takes a port and one or more KEY=VALUE"};
  } else if (command == "port-add") {
    if (arguments.empty()) throw TUsageError{"port-add takes the new port and KEY=VALUE settings"};
  } else if (command == "port-remove") {
    if (arguments.size() != 1) throw TUsageError{"port-remove takes one argument"};
  } else {
    throw TUsageError{"unknown command '" + command + "'"};
  }
}

// Owns one Unix stream socket to the server, plus a buffer of bytes received but not yet returned
// as lines. Only the destructor closes the descriptor, so a socket whose connect failed is still
// closed when the object leaves scope.
class TConnection {
 public:
  ~TConnection() {
    if (FFd >= 0) ::close(FFd);
  }
  // errno of the failure, 0 when connected.
  int Connect(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its terminating null must both fit sun_path. A path of exactly sizeof sun_path
    // bytes would leave no room for the null, hence >=, and no socket is created in that case.
    if (path.size() >= sizeof address.sun_path) return ENAMETOOLONG;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    FFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FFd < 0) return errno;
    if (::connect(FFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return errno;
    return 0;
  }
  bool Send(const std::string& line) {
    // send may write only part of the line, so the loop continues until every byte is out. EINTR
    // retries, and a zero or negative count returns false. MSG_NOSIGNAL turns a peer that has
    // closed into an error return instead of SIGPIPE.
    std::size_t sent = 0;
    while (sent < line.size()) {
      const ssize_t count = ::send(FFd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return false;
      sent += static_cast<std::size_t>(count);
    }
    return true;
  }
  // The next line, or false when the connection ended or limit passed.
  bool ReadLine(std::string& line, std::chrono::milliseconds limit) {
    // The deadline is fixed once for the whole line, not per poll. For example, with a 60 s limit
    // and 45 s spent in earlier polls, the next poll gets 15 s.
    const auto deadline = TClock::now() + limit;
    for (;;) {
      // A line already buffered is returned without touching the socket. Bytes after its newline
      // stay buffered for the next call.
      if (const std::size_t end = FBuffer.find('\n'); end != std::string::npos) {
        line = FBuffer.substr(0, end);
        FBuffer.erase(0, end + 1);
        return true;
      }
      // A partial line longer than kMaxReplyLine (16 MiB) fails the read instead of letting the
      // buffer grow without bound.
      if (FBuffer.size() > kMaxReplyLine) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
      if (left <= 0) return false;
      pollfd wait{FFd, POLLIN, 0};
      const int ready = ::poll(&wait, 1, static_cast<int>(left));
      // An interrupted poll loops back and recomputes the time left from the same deadline. A
      // return of 0 means the deadline passed.
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      char buffer[65536];
      const ssize_t count = ::recv(FFd, buffer, sizeof buffer, 0);
      if (count < 0 && errno == EINTR) continue;
      // recv returns 0 when the server closed the connection. Since no complete line is buffered
      // at this point, the read fails.
      if (count <= 0) return false;
      FBuffer.append(buffer, static_cast<std::size_t>(count));
    }
  }

 private:
  int FFd = -1;
  std::string FBuffer;
};

std::string YesNo(bool value) { return value ? "yes" : "no"; }

// Formats as [Nd ]H:MM:SS; only minutes and seconds are padded to two digits. For 93784 s: 1 day,
// 93784 % 86400 = 7384, 7384 / 3600 = 2 hours, 184 / 60 = 3 minutes, 4 seconds, giving "1d
// 2:03:04".
std::string Uptime(long long seconds) {
  std::ostringstream text;
  const long long days = seconds / 86400;
  if (days > 0) text << days << "d ";
  text << std::setfill('0') << seconds % 86400 / 3600 << ':' << std::setw(2) << seconds % 3600 / 60 << ':'
       << std::setw(2) << seconds % 60;
  return text.str();
}

// Prints one fixed-width line per port. std::left is switched back to std::right at the end of
// each line. A field of an unexpected type makes get throw a json exception, which RunCtl reports
// as an answer not understood.
void PrintPorts(const json& ports, std::ostream& out) {
  if (ports.empty()) {
    out << "  (no port configured)\n";
    return;
  }
  for (const json& port : ports) {
    // An empty interceptGUID is shown as "-".
    const std::string intercept = port["interceptGUID"].get<std::string>();
    out << "  " << std::left << std::setw(6) << port["port"].get<int>() << std::setw(15)
        << (port["listening"].get<bool>() ? "listening" : "NOT LISTENING") << "threads " << std::setw(4)
        << port["threadCacheSize"].get<int>() << " timeout " << std::setw(4) << port["timeout"].get<int>()
        << " intercept " << (intercept.empty() ? "-" : intercept) << std::right << "\n";
  }
}

// Picks a layout by command name, using the result shape the server sends for that command. A
// command matched by no branch prints nothing.
void PrintHuman(const std::string& command, const json& result, std::ostream& out) {
  if (command == "status") {
    out << "socketserver: " << result["mode"].get<std::string>() << " mode, process " << result["pid"].get<long>()
        << ", up " << Uptime(result["uptimeSeconds"].get<long long>()) << "\n";
    out << "ports:\n";
    PrintPorts(result["ports"], out);
    out << "connections: " << result["connections"].get<long>() << "\n";
    out << "live objects: " << result["liveObjects"].get<long>() << "\n";
    out << "restore in progress: " << YesNo(result["restoreInProgress"].get<bool>()) << "\n";
    const json& backup = result["backup"];
    // The fill is switched to '0' for the two-digit hour and minute, then back to ' ', so later
    // padded output on out is not zero-filled. For example, hour 3 and minute 5 print as 03:05.
    out << "daily backup: " << std::setfill('0') << std::setw(2) << backup["hour"].get<int>() << ':' << std::setw(2)
        << backup["minute"].get<int>() << std::setfill(' ') << " to " << backup["folder"].get<std::string>()
        << (backup["folderStored"].get<bool>() ? "" : " (default)") << ", automatic backup switch "
        << backup["auto"].get<std::string>() << "\n";
    const json& last = result["lastRun"];
    if (last.is_null()) {
      out << "last backup or restore: none since the start\n";
    } else {
      out << "last " << last["kind"].get<std::string>() << ": " << last["ended"].get<std::string>() << ", "
          << (last["ok"].get<bool>() ? "done" : "FAILED") << ": " << last["text"].get<std::string>() << "\n";
    }
  } else if (command == "connections") {
    // An empty array means no rows, so the header is printed only when at least one client is
    // listed.
    if (result.empty()) {
      out << "no client is connected\n";
      return;
    }
    out << std::left << std::setw(6) << "ID" << std::setw(7) << "PORT" << std::setw(17) << "ADDRESS" << std::setw(20)
        << "HOST" << "ACTIVITY\n";
    for (const json& row : result) {
      out << std::setw(6) << row["id"].get<std::uint64_t>() << std::setw(7) << row["port"].get<int>() << std::setw(17)
          << row["address"].get<std::string>() << std::setw(20) << row["host"].get<std::string>()
          << row["activity"].get<std::string>() << "\n";
    }
    // Restores right alignment, which std::left had changed for the whole stream.
    out << std::right;
  } else if (command == "disconnect") {
    // The ids the server closed, then the ids it did not find. A non-empty second list makes
    // ResultStatus fail the run.
    for (const json& id : result["disconnected"]) out << "disconnected " << id.get<std::uint64_t>() << "\n";
    for (const json& id : result["unknown"]) out << "no connection " << id.get<std::uint64_t>() << "\n";
  } else if (command == "backup") {
    out << "backed up to " << result["file"].get<std::string>() << " (" << result["size"].get<std::uint64_t>()
        << " bytes); ";
    // A null removed means no older backup was deleted.
    if (result["removed"].is_null()) out << "nothing removed";
    else out << "removed the oldest backup " << result["removed"].get<std::string>();
    out << ", " << result["kept"].get<std::size_t>() << " kept\n";
  } else if (command == "restore") {
    out << "restored from " << result["file"].get<std::string>() << "\n";
  } else if (command == "backup-time") {
    out << "daily backup at " << std::setfill('0') << std::setw(2) << result["hour"].get<int>() << ':' << std::setw(2)
        << result["minute"].get<int>() << std::setfill(' ') << "\n";
  } else if (command == "backup-folder") {
    out << "backup folder " << result["folder"].get<std::string>() << "\n";
  } else if (command == "auto-backup") {
    out << "automatic backup switch " << (result["auto"].get<bool>() ? "on" : "off") << "\n";
  } else if (command == "ports") {
    PrintPorts(result, out);
  } else if (command.rfind("port-", 0) == 0) {
    out << result["done"].get<std::string>() << "\n";
    PrintPorts(result["ports"], out);
  } else if (command == "health") {
    if (result["healthy"].get<bool>()) {
      out << "healthy\n";
    } else {
      out << "NOT healthy:\n";
      for (const json& problem : result["problems"]) out << "  " << problem.get<std::string>() << "\n";
    }
  }
}

// The exit status a result stands for.
int ResultStatus(const std::string& command, const json& result) {
  // health prints its result in either case but exits 1 when not healthy, so a script can rely on
  // the exit status alone.
  if (command == "health") return result["healthy"].get<bool>() ? kCtlOk : kCtlFailed;
  // disconnect exits 1 when any id was unknown, even if the other ids were closed.
  if (command == "disconnect") return result["unknown"].empty() ? kCtlOk : kCtlFailed;
  return kCtlOk;
}

}  // namespace

// Options must come before the command. The first word not starting with -- is the command, and
// every word after it, even --json, is one of its arguments.
int RunCtl(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  TControlRequest request;
  bool asJson = false;
  std::string socketPath;
  try {
    std::size_t i = 0;
    for (; i < arguments.size(); ++i) {
      const std::string& argument = arguments[i];
      if (argument == "--help") {
        out << kCtlUsageText;
        return kCtlOk;
      }
      if (argument == "--json") {
        asJson = true;
      } else if (argument == "--yes") {
        request.Yes = true;
      } else if (argument == "--socket") {
        // Pre-increments to take the following word as the path. At the end of the list there is
        // none, which is a usage error.
        if (++i == arguments.size()) throw TUsageError{"--socket needs a path"};
        socketPath = arguments[i];
      } else if (argument.rfind("--", 0) == 0) {
        throw TUsageError{"unknown option " + argument};
      } else {
        break;
      }
    }
    // Reached when the list is empty or holds options only.
    if (i == arguments.size()) throw TUsageError{"no command given"};
    request.Command = arguments[i];
    // Here i + 1 is at most arguments.size(), so the argument range may be empty.
    request.Arguments.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
    CheckArguments(request.Command, request.Arguments);
  } catch (const TUsageError& error) {
    err << "socketserver ctl: " << error.Text << "\n" << kCtlUsageText;
    return kCtlUsage;
  }
  // An empty path given with --socket also falls back to the default.
  if (socketPath.empty()) socketPath = DefaultClientSocketPath();

  TConnection connection;
  if (const int error = connection.Connect(socketPath)) {
    // Permission errors get their own exit status, so a caller can tell a refused user from a
    // server that is not there. Every other connect error, such as ENOENT or ECONNREFUSED, counts
    // as unreachable.
    if (error == EACCES || error == EPERM) {
      err << "socketserver ctl: not allowed to use " << socketPath << ": " << std::strerror(error)
          << " (root, the server's account and members of its group may)\n";
      return kCtlDenied;
    }
    err << "socketserver ctl: no server answers on " << socketPath << ": " << std::strerror(error) << "\n";
    return kCtlUnreachable;
  }
  // A server that refuses answers at once and closes, perhaps before the
  // request is out: its answer is read all the same.
  connection.Send(RequestLine(request));
  // Each ReadLine call gets a fresh limit, so during a backup or restore every progress line
  // restarts the kBackupRunLimit wait.
  const bool longRun = request.Command == "backup" || request.Command == "restore";
  const std::chrono::milliseconds limit =
      longRun ? std::chrono::milliseconds(kBackupRunLimit) : std::chrono::milliseconds(kReplyLimit);
  std::string line;
  for (;;) {
    if (!connection.ReadLine(line, limit)) {
      err << "socketserver ctl: no answer from the server on " << socketPath << "\n";
      return kCtlUnreachable;
    }
    // With exceptions off, bad JSON parses to a discarded value. That value is not an object, so
    // it ends as "not understood".
    const json reply = json::parse(line, nullptr, false);
    if (!reply.is_object()) {
      err << "socketserver ctl: the server's answer is not understood\n";
      return kCtlFailed;
    }
    // Progress lines never end the loop. They are shown only for human output, and a progress
    // value that is not an integer is dropped without a message.
    if (const auto progress = reply.find("progress"); progress != reply.end()) {
      if (!asJson && progress->is_number_integer())
        err << request.Command << ": " << progress->get<int>() << "%\n" << std::flush;
      continue;
    }
    // A missing or false ok counts as failure. A missing error or status falls back to a generic
    // text and kCtlFailed, and the server's status becomes the exit status unchanged.
    if (!reply.value("ok", false)) {
      const std::string error = reply.value("error", std::string("the server failed the request"));
      const int status = reply.value("status", static_cast<int>(kCtlFailed));
      // With --json the error also goes to out as one JSON line, so out holds JSON whether the
      // request succeeds or fails.
      if (asJson) out << json{{"error", error}, {"status", status}}.dump() << "\n";
      err << "socketserver ctl: " << error << "\n";
      return status;
    }
    const json& result = reply["result"];
    try {
      // error_handler_t::replace substitutes invalid UTF-8 in strings instead of letting dump
      // throw.
      if (asJson) out << result.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
      else PrintHuman(request.Command, result, out);
      // The status is taken after printing, so a result that maps to a failure is still shown.
      return ResultStatus(request.Command, result);
    } catch (const json::exception& error) {
      err << "socketserver ctl: the server's answer is not understood: " << error.what() << "\n";
      return kCtlFailed;
    }
  }
}

}  // namespace ss::control
