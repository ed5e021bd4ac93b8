// Lines of the program's own log files (the event log, the plugins' entries
// in it): the local time stamp, the escaping that keeps one entry on one
// line, and the append that writes a line whole. Never throws except for
// lack of memory. Any thread.
#pragma once

#include <string>

namespace ss::sys {

// The event log: var/log/socketserver/events.log under the machine root.
std::string EventLogPath();

// Now, local time, as "2024-03-15T03:07:00.123+0100".
std::string LogTimeNow();

// text with '\\', line breaks, tabs, other control characters and DEL
// written as escapes (\\, \n, \r, \t, \xNN), so no text forges a line.
std::string EscapeLogText(const std::string& text);

// Appends line (with its line break) to the file at path with one write per
// chunk, creating the file (mode 0640) and, when missing, its folders (mode
// 0755): lines of several threads or processes never interleave. False when
// the line could not be written whole.
bool AppendLogLine(const std::string& path, const std::string& line);

}  // namespace ss::sys
