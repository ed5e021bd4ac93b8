/*
 * Builds and appends log lines. LogTimeNow formats local time with milliseconds and the zone
 * offset. EscapeLogText turns control bytes into escapes. AppendLogLine writes through AppendWhole
 * and, when that fails, creates the folders and tries once more.
 */
#include "platform/sys/LogLine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/sys/ProcessPaths.h"

namespace ss::sys {
namespace {

constexpr mode_t kFileMode = 0640;
constexpr unsigned kFolderMode = 0755;

// Opens the file anew on each call with O_APPEND, so each write goes to the file's current end.
// Partial writes are continued and EINTR is retried; any other error or a zero-length write stops
// the loop.
bool AppendWhole(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kFileMode);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t count = ::write(fd, line.data() + done, line.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    done += static_cast<std::size_t>(count);
  }
  ::close(fd);
  // True only when every byte was written; a failed call may leave part of the line in the file.
  return done == line.size();
}

}  // namespace

std::string EventLogPath() { return MachinePath("var/log/socketserver/events.log"); }

std::string LogTimeNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  char zone[16];
  std::strftime(zone, sizeof zone, "%z", &local);
  char millis[24];
  // A tv_nsec of 123456789 gives ".123".
  std::snprintf(millis, sizeof millis, ".%03ld", now.tv_nsec / 1000000);
  return std::string(text, length) + millis + zone;
}

std::string EscapeLogText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out;
}

bool AppendLogLine(const std::string& path, const std::string& line) {
  if (AppendWhole(path, line)) return true;
  // The retry happens only when the path has a folder part other than the root; "events.log" or
  // "/events.log" return false.
  const std::size_t slash = path.rfind('/');
  return slash != std::string::npos && slash > 0 && MakeFolders(path.substr(0, slash), kFolderMode) &&
         AppendWhole(path, line);
}

}  // namespace ss::sys
