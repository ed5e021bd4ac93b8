/*
 * Makes LC_CTYPE UTF-8, keeping the environment's locale when its codeset is already UTF-8 and
 * otherwise switching to C.UTF-8.
 */
#include "platform/sys/FileNameEncoding.h"

#include <langinfo.h>
#include <locale.h>

#include <cstring>

namespace ss::sys {

void UseUtf8FileNames() {
  if (::setlocale(LC_CTYPE, "") != nullptr && std::strcmp(::nl_langinfo(CODESET), "UTF-8") == 0) return;
  ::setlocale(LC_CTYPE, "C.UTF-8");
}

}  // namespace ss::sys
