// The system's English texts for the error codes the service manager and the
// event log report, and the mapping of errno values onto those codes.
// Stateless; any thread may call.
#pragma once

#include <string>

#include "platform/service/ServiceTypes.h"

namespace ss::service {

// The system message of a Windows error code, as the platform words it
// (without the trailing line break); unknown codes read "Unknown error <code>.".
std::string SysErrorMessage(DWORD code);

// The Windows error code closest to an errno value.
DWORD ErrorOfErrno(int error);

}  // namespace ss::service
