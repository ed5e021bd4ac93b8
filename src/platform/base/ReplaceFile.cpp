/*
 * Writes the text to a uniquely named file beside fileName, sets its mode, runs the optional
 * prepare step, syncs, closes and renames it over fileName. The first error skips every remaining
 * step except close, and on failure the new file is removed.
 */
#include "platform/base/ReplaceFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/base/Fd.h"

namespace ss::base {

bool ReplaceFile(const std::string& fileName, const std::string& text, mode_t mode) {
  return ReplaceFile(fileName, text, mode, {});
}

bool ReplaceFile(const std::string& fileName, const std::string& text, mode_t mode,
                 const std::function<bool(int fd)>& prepare) {
  std::string temporary = fileName + ".XXXXXX";
  TFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd) return false;
  int error = ::fchmod(fd.Get(), mode) == 0 ? 0 : errno;
  for (std::size_t done = 0; error == 0 && done < text.size();) {
    const ssize_t count = ::write(fd.Get(), text.data() + done, text.size() - done);
    if (count < 0 && errno != EINTR) error = errno;
    if (count > 0) done += static_cast<std::size_t>(count);
  }
  if (error == 0 && prepare) {
    errno = 0;
    if (!prepare(fd.Get())) error = errno != 0 ? errno : EIO;  // a failure without errno still fails
  }
  if (error == 0 && ::fsync(fd.Get()) != 0) error = errno;
  // Close runs even after an error so the descriptor is never left open; its own error counts only
  // when nothing failed before.
  if (::close(fd.Release()) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), fileName.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    errno = error;
    return false;
  }
  return true;
}

}  // namespace ss::base
