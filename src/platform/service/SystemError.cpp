/*
 * Looks a code up in a fixed table of English texts, generating "Unknown error <code>." for any
 * other, and maps errno values through base::SystemCodeOfErrno.
 */
#include "platform/service/SystemError.h"

#include "platform/base/ErrnoCode.h"

namespace ss::service {
namespace {

struct TMessage {
  DWORD Code;
  const char* Text;
};

// Searched from the top, the first matching code wins, so each code is listed once; entries with
// bare numbers have no named constant in ServiceTypes.h.
constexpr TMessage kMessages[] = {
    {NO_ERROR, "The operation completed successfully."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {19, "The media is write protected."},
    {29, "The system cannot write to the specified device."},
    {30, "The system cannot read from the specified device."},
    {31, "A device attached to the system is not functioning."},
    {39, "The disk is full."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_INVALID_SERVICE_CONTROL, "The requested control is not valid for this service."},
    {1053, "The service did not respond to the start or control request in a timely fashion."},
    {ERROR_SERVICE_ALREADY_RUNNING, "An instance of the service is already running."},
    {ERROR_INVALID_SERVICE_ACCOUNT,
     "The account name is invalid or does not exist, or the password is invalid for the account name specified."},
    {ERROR_SERVICE_DOES_NOT_EXIST, "The specified service does not exist as an installed service."},
    {ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, "The service process could not connect to the service controller."},
    {ERROR_SERVICE_SPECIFIC_ERROR, "The service has returned a service-specific error code."},
    {1072, "The specified service has been marked for deletion."},
    {ERROR_SERVICE_EXISTS, "The specified service already exists."},
};

}  // namespace

std::string SysErrorMessage(DWORD code) {
  for (const TMessage& m : kMessages)
    if (m.Code == code) return m.Text;
  // e.g. 1234 gives "Unknown error 1234.".
  return "Unknown error " + std::to_string(code) + ".";
}

// Besides the errno, the mapping gets code 29, whose text in the table above is a failure to write
// to the device.
DWORD ErrorOfErrno(int error) { return base::SystemCodeOfErrno(error, 29 /* cannot write */); }

}  // namespace ss::service
