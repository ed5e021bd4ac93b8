// socketclient: a command-line client of the socket server. It lists the
// server's application servers, runs SQL on a query slot of the application
// server and prints the rows it fetches through the slot's provider (as a
// table, CSV or JSON), runs statements, and calls any method of any object
// the server offers. Run "socketclient --help" for the commands; README.md
// shows first steps.
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "Commands.h"
#include "Options.h"

int main(int argc, char** argv) {
  using namespace ss::socketclient;
  ::signal(SIGPIPE, SIG_IGN);  // a closed pipe on stdout fails the write, not the process
  std::ios::sync_with_stdio(false);
  TOptions options;
  try {
    options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const EUsage& error) {
    std::cerr << "socketclient: " << error.what() << "\n" << kUsageText;
    return kExitUsage;
  }
  if (options.Help) {
    std::cout << kUsageText;
    return kExitOk;
  }
  const int code = RunCommand(options, std::cout, std::cerr, ::isatty(STDERR_FILENO) == 1);
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "socketclient: the output could not be written\n";
    return code == kExitOk ? kExitFailed : code;
  }
  return code;
}
