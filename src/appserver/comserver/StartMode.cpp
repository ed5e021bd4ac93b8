/*
 * Maps the command line to a start mode by looking for COM server switches, checking the
 * automation ones before registration and then unregistration.
 */
#include "appserver/comserver/StartMode.h"

#include "platform/text/Text.h"

namespace ss::appserver {

bool FindCmdLineSwitch(const std::vector<std::string>& arguments, const char* name) {
  for (const std::string& argument : arguments) {
    // Skips arguments too short to hold a prefix and a name, and those not starting with '-' or
    // '/'.
    if (argument.size() < 2 || (argument.front() != '-' && argument.front() != '/')) continue;
    if (text::EqualsNoCase(std::string_view(argument).substr(1), name)) return true;
  }
  return false;
}

TStartMode StartModeFromArguments(const std::vector<std::string>& arguments) {
  if (FindCmdLineSwitch(arguments, "AUTOMATION") || FindCmdLineSwitch(arguments, "EMBEDDING"))
    return TStartMode::Automation;
  if (FindCmdLineSwitch(arguments, "REGSERVER")) return TStartMode::Register;
  if (FindCmdLineSwitch(arguments, "UNREGSERVER")) return TStartMode::Unregister;
  return TStartMode::Normal;
}

}  // namespace ss::appserver
