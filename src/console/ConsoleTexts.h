// The console's own texts and message numbers, in one place (no Qt here:
// the service's tests read them too).
#pragma once

#include <cstddef>
#include <cstdint>

#include "dispatch/OperatorTexts.h"

namespace ss::console {

// The window's caption, also the tray icon's tip and the caption of the
// second-instance box.
inline constexpr const char* kCaption = "Verdaline服务器";
// The caption of the operator's Yes/No questions.
using dispatch::kConfirmCaption;
// The caption of the application's error report in a box.
inline constexpr const char* kErrorCaption = "Error";

// The caption of an information box.
inline constexpr const char* kInformationCaption = "Information";

inline constexpr const char* kDisconnectQuestion = "当前有客户端连接，确认断开吗?";
inline constexpr const char* kWinSockMissing = "WinSock 2 must be installed to use the socket connection";
inline constexpr const char* kNoTrayDesktop = "The Socket Server can only be run as a service on NT 3.51 and prior";

// The property page.
using dispatch::kKillConnectionsQuestion;
using dispatch::kNotAnInteger;
using dispatch::kOutOfRange;

// The connection list.
inline constexpr const char* kDisconnectClientsQuestion =
    "Disconnecting clients can cause application errors. Continue?";
inline constexpr const char* kRestartNeeded = "This change will not take affect until the Socket Server is restarted";
using dispatch::kNotShown;
using dispatch::kUnknownHost;
using dispatch::kUserStatus;

// Window messages of the console (the first and second user messages).
inline constexpr std::uint32_t WM_CONSOLE_TRAY = 0x0401;
inline constexpr std::uint32_t WM_CONSOLE_START = 0x0402;
// Mouse messages the tray notification carries in lParam.
inline constexpr std::uint32_t WM_LBUTTONDBLCLK = 0x0203;
inline constexpr std::uint32_t WM_RBUTTONUP = 0x0205;
// The tray icon's id.
inline constexpr std::uint32_t kTrayIconId = 0xDEDB;
// Longest tip the tray takes, in bytes, without its terminating zero.
inline constexpr std::size_t kMaxTipBytes = 63;

}  // namespace ss::console
