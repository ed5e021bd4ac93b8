// printf-style formatting into std::string.
#include <cstdarg>
#include <cstdio>

#include "platform/text/Text.h"

namespace ss::text {

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The sizing pass consumes args, so a copy is kept for the pass that writes.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out;
  if (length > 0) {
    out.resize(static_cast<std::size_t>(length));
    // Size + 1 leaves room for the terminating zero vsnprintf writes; the string keeps that byte
    // past its end.
    std::vsnprintf(out.data(), out.size() + 1, format, again);
  }
  va_end(again);
  return out;
}

}  // namespace ss::text
