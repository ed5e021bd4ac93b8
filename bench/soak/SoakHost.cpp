/*
 * Runs a private copy of the sockhost program and measures it from outside. The constructor builds
 * a fresh folder under /tmp holding the copy and a sysroot with a registry file that gives the
 * port as "0" and a database config. Start spawns the copy with that sysroot, sends its output to
 * per-run files and reads the real port from the "listening on " line. Running, Kill and Stop reap
 * the child and set FPid to -1, after which every /proc sampler returns -1. A Start after Kill
 * reuses the folder, so the database files carry over.
 */
#include "SoakHost.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace ss::soak {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kStartLimit = std::chrono::seconds(30);

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TSoakHost::TSoakHost(const std::string& programPath) {
  char folder[] = "/tmp/ss-soak-XXXXXX";
  // mkdtemp fills in the XXXXXX in place, so folder then holds the name it made.
  if (::mkdtemp(folder) == nullptr) throw std::runtime_error("cannot make a folder under /tmp");
  FFolder = folder;
  fs::copy_file(programPath, FFolder + "/sockhost");
  fs::create_directories(FFolder + "/root/var/lib/socketserver/registry");
  fs::create_directories(FFolder + "/root/etc/socketserver");
  std::ofstream(FFolder + "/root/var/lib/socketserver/registry/HKEY_LOCAL_MACHINE.reg")
      << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Corvane\\Socket Server\\Settings]\n\"Port\"=\"0\"\n";
  const std::string config = FFolder + "/root/etc/socketserver/database.conf";
  std::ofstream(config) << "user=SYSDBA\npassword=masterkey\n";
  ::chmod(config.c_str(), 0600);
}

TSoakHost::~TSoakHost() {
  if (FPid > 0) Kill();
  std::error_code ignored;
  fs::remove_all(FFolder, ignored);
}

void TSoakHost::Start() {
  // Each start writes fresh out-N and err-N files, so a restart leaves the first run's output
  // intact; ErrorOutput always reads the newest.
  ++FRuns;
  const std::string out = FFolder + "/out-" + std::to_string(FRuns) + ".txt";
  const std::string err = FFolder + "/err-" + std::to_string(FRuns) + ".txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> environment;
  // Inherited SOCKETSERVER_ variables are dropped, so only the SOCKETSERVER_SYSROOT set below
  // reaches the host.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).rfind("SOCKETSERVER_", 0) != 0) environment.emplace_back(*entry);
  }
  environment.push_back("SOCKETSERVER_SYSROOT=" + FFolder + "/root");
  std::vector<char*> envp;
  // envp and argv point into these strings, which must stay alive until posix_spawn has returned.
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = FFolder + "/sockhost";
  std::string create = "--create-database";
  // --create-database is passed on every start, the restart on the same files included.
  char* argv[] = {program.data(), create.data(), nullptr};
  const int rc = ::posix_spawn(&FPid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program);

  // Polls the output file every 20 ms for up to 30 s; the newline must follow the text so the port
  // number is complete before it is read.
  const auto end = Clock::now() + kStartLimit;
  FPort = 0;
  while (Clock::now() < end) {
    const std::string text = ReadFile(out);
    const auto at = text.find("listening on ");
    if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
      // 13 is the length of "listening on "; stoi reads the digits that follow and stops at the
      // line end.
      FPort = static_cast<std::uint16_t>(std::stoi(text.substr(at + 13)));
      return;
    }
    // A child that has already exited cannot start listening, so the wait ends at once with its
    // standard error in the exception.
    if (!Running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("the host did not start listening: " + ErrorOutput());
}

// Reaps without blocking; once the child has exited, FPid becomes -1 and every later call returns
// false.
bool TSoakHost::Running() {
  if (FPid <= 0) return false;
  int status = 0;
  if (::waitpid(FPid, &status, WNOHANG) == FPid) {
    FPid = -1;
    return false;
  }
  return true;
}

// The blocking waitpid reaps the child, so no zombie is left behind.
void TSoakHost::Kill() {
  if (FPid <= 0) return;
  ::kill(FPid, SIGKILL);
  ::waitpid(FPid, nullptr, 0);
  FPid = -1;
}

// Returns the exit code after SIGTERM, or -1 when the child died by a signal, was not running, or
// outlived the limit; in that last case FPid is kept, so the destructor's Kill ends it.
int TSoakHost::Stop(std::chrono::milliseconds limit) {
  if (FPid <= 0) return -1;
  ::kill(FPid, SIGTERM);
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    int status = 0;
    if (::waitpid(FPid, &status, WNOHANG) == FPid) {
      FPid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

// Reads one "Name:" line of /proc/PID/status; stol skips the spaces after the colon. Returns -1
// when there is no child or the field is absent.
long TSoakHost::StatusField(const char* name) const {
  if (FPid <= 0) return -1;
  std::ifstream status("/proc/" + std::to_string(FPid) + "/status");
  std::string line;
  const std::string prefix = std::string(name) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

long TSoakHost::ResidentKiB() const { return StatusField("VmRSS"); }
long TSoakHost::Threads() const { return StatusField("Threads"); }

// Counts the entries of /proc/PID/fd apart from "." and ".."; the descriptor opendir uses belongs
// to this process, not the host's.
long TSoakHost::Descriptors() const {
  if (FPid <= 0) return -1;
  DIR* folder = ::opendir(("/proc/" + std::to_string(FPid) + "/fd").c_str());
  if (folder == nullptr) return -1;
  long count = 0;
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(folder);
  return count;
}

// Sums the Rss of anonymous mappings (inode 0, no path) whose Size is exactly 8192 KiB, taken as
// thread stacks. Any other anonymous mapping of exactly that size is counted too.
long TSoakHost::StackResidentKiB() const {
  constexpr long kStackKiB = 8 * 1024;
  if (FPid <= 0) return -1;
  std::ifstream smaps("/proc/" + std::to_string(FPid) + "/smaps");
  std::string line;
  bool anonymous = false;
  long size = 0;
  long total = 0;
  while (std::getline(smaps, line)) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    // A mapping header starts with an address range such as "7f00-7f10" and does not end in ':';
    // field lines begin with a word like "Size:".
    if (first.find('-') != std::string::npos && first.back() != ':') {
      std::string perms, offset, device, inode, name;
      words >> perms >> offset >> device >> inode >> name;
      anonymous = inode == "0" && name.empty();
    } else if (first == "Size:") {
      words >> size;
    } else if (first == "Rss:" && anonymous && size == kStackKiB) {
      long rss = 0;
      words >> rss;
      total += rss;
    }
  }
  return total;
}

std::string TSoakHost::ErrorOutput() const { return ReadFile(FFolder + "/err-" + std::to_string(FRuns) + ".txt"); }

}  // namespace ss::soak
