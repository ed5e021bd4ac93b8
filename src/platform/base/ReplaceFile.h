// ReplaceFile: writes a whole file so that a reader sees the old content or
// the new, never half of it, and a crash leaves one of the two: the text goes
// to a fresh file of a unique name beside it, which is synced and renamed
// over the old one. Any thread; two writers of one file leave the content of
// one of them.
#pragma once

#include <sys/types.h>

#include <string>

namespace ss::base {

// False with errno set, and no new file left behind, on any failure; the
// new file gets mode.
bool ReplaceFile(const std::string& fileName, const std::string& text, mode_t mode);

}  // namespace ss::base
