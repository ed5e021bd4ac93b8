// A text of the console (UTF-8) as Qt takes it.
#pragma once

#include <QString>

namespace ss::console {

inline QString Q(const char* text) { return QString::fromUtf8(text); }

}  // namespace ss::console
