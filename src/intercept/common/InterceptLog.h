// Where a plugin on the server reports why it closed a connection: the event
// log, one line per entry in var/log/socketserver/events.log under the machine
// root ("<time>\t<source>\t<type>\t<text>", control characters escaped so no
// text forges a line), and the same entry to syslog.
//
// A plugin is loaded into the server as a library of its own and cannot reach
// the server's objects, so it writes the log itself, in the server's format.
// Never throws; an entry that cannot reach the file still goes to syslog.
// Any thread.
#pragma once

#include <string>

namespace ss::intercept {

// An error entry under source. Entries of one kind (the same text but for
// its digits: the same refusal met again) are written once per burst: the
// first at once, the ones within the next 10 seconds only counted, and the
// next entry after that says how many there were, so a flood of refused
// openings costs a line, not a line each.
void ReportInterceptError(const std::string& source, const std::string& text) noexcept;

// The file the entries go to (for tests).
std::string InterceptLogPath();

}  // namespace ss::intercept
