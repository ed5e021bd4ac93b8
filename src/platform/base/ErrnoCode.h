// The system error code (the platform's numbering: 5 access denied, 39 disk
// full, ...) closest to an errno value, in one table for every layer that
// reports failures of the file system in those codes. Header only; any
// thread.
#pragma once

#include <cerrno>
#include <cstdint>

namespace ss::base {

// 0 for 0; otherwise for an errno the table does not name (each caller
// says what its operation failing in general is called).
constexpr std::uint32_t SystemCodeOfErrno(int error, std::uint32_t otherwise) {
  switch (error) {
    case 0: return 0;
    case ENOENT: return 3;  // the path was not found
    case EACCES:
    case EPERM: return 5;   // access denied
    case ENOMEM: return 8;
    case EROFS: return 19;  // write protected
    case EIO: return 31;    // the device does not work
    case ENOSPC:
    case EDQUOT: return 39;  // disk full
    case EINVAL:
    case ENAMETOOLONG: return 87;  // the parameter is incorrect
    default: return otherwise;
  }
}

}  // namespace ss::base
