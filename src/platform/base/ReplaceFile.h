// ReplaceFile: writes a whole file so that a reader sees the old content or
// the new, never half of it, and a crash leaves one of the two: the text goes
// to a fresh file of a unique name beside it, which is synced and renamed
// over the old one. Any thread; two writers of one file leave the content of
// one of them.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace ss::base {

// False with errno set, and no new file left behind, on any failure; the
// new file gets mode.
bool ReplaceFile(const std::string& fileName, const std::string& text, mode_t mode);

// The same, with prepare run on the new file's descriptor once the text is
// written and before the file is synced and renamed (to set its times, to
// read its identity). Returning false, with errno set, fails the write as
// above.
bool ReplaceFile(const std::string& fileName, const std::string& text, mode_t mode,
                 const std::function<bool(int fd)>& prepare);

}  // namespace ss::base
