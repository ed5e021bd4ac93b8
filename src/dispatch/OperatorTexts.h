// The texts the serving core's operator pages show and ask with, in one
// place: the console reads them too.
#pragma once

namespace ss::dispatch {

// The caption of the operator's Yes/No questions.
inline constexpr const char* kConfirmCaption = "Confirm";

// The property page.
inline constexpr const char* kKillConnectionsQuestion =
    "Cannot change settings when there are active connections. Kill connections?";
inline constexpr const char* kNotAnInteger = "'%s' is not a valid integer value";
// A number the page does not take: the field, its text and the range.
inline constexpr const char* kOutOfRange = "%s: '%s' is out of range; enter a number from %d to %d";

// The connection page.
inline constexpr const char* kNotShown = "(Not Shown)";
inline constexpr const char* kUnknownHost = "(Unknown)";
inline constexpr const char* kUserStatus = "当前  %d  用户连接";

}  // namespace ss::dispatch
