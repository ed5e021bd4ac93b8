// The tray icon's picture and tip text. Main thread only (Qt painting).
#pragma once

#include <QIcon>
#include <cstddef>
#include <string>

namespace ss::console {

// text cut to at most maxBytes without splitting a UTF-8 sequence.
std::string CutUtf8(const std::string& text, std::size_t maxBytes);
// The program's icon: a server front in the console's blue.
QIcon TrayPicture();

}  // namespace ss::console
