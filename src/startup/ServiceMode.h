// Service mode's one entry, as the start-up sequence calls it once it has
// chosen service mode (an install switch, or the process runs as the
// service's account). By then start-up has taken the single-instance mutex
// (unless installing), run the application's initialisation (the COM server
// part) and created the console window hidden; `application` posts to that
// window, runs the main loop and the termination check (ServiceHost.h).
//
// RunSocketService installs or uninstalls the service, or serves the service
// manager, and returns the process's exit code. Main thread. The service
// support defines it; ServiceModePending.cpp stands in until it is built in.
#pragma once

#include <string>
#include <vector>

#include "platform/sys/OperatorNotice.h"
#include "startup/ServiceHost.h"

namespace ss::startup {

int RunSocketService(const std::vector<std::string>& arguments, IServiceApplication& application,
                     sys::IOperatorNotice& notice);

}  // namespace ss::startup
