// StartMode: what the command line asks of the COM server part. An argument
// is a switch when its first character is "-" or "/" and the rest equals a
// switch name without regard to case (the whole rest: "/RegServerX" is no
// switch). AUTOMATION or EMBEDDING (the process was started to serve an
// object) wins over REGSERVER, which wins over UNREGSERVER. Any thread.
#pragma once

#include <string>
#include <vector>

namespace ss::appserver {

enum class TStartMode { Normal, Automation, Register, Unregister };

// arguments: the command line after the program name.
TStartMode StartModeFromArguments(const std::vector<std::string>& arguments);

// True when one of arguments is the switch name.
bool FindCmdLineSwitch(const std::vector<std::string>& arguments, const char* name);

}  // namespace ss::appserver
