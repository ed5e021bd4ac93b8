// `socketserver ctl`: the operator's command line over the control channel
// of a running server (service or desktop alike). It checks the command
// line, sends one request (ControlProtocol.h), shows the progress of a
// backup or restore on standard error, and prints the result for people
// or, with --json, the result object as the server sent it.
//
// Exit status (TCtlStatus): 0 done (health: healthy), 1 the server refused
// or failed the request (health: not healthy; disconnect: an id not found),
// 2 the command line is wrong, 3 no server answers, 4 the server refused
// this user.
//
// Runs on the calling thread; every wait is bounded.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace ss::control {

// The usage text of --help.
extern const char* const kCtlUsageText;

// arguments: what follows "ctl" on the command line.
int RunCtl(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace ss::control
