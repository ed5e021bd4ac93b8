// Socket failures in the system's own terms: errno values are mapped once, here,
// to WinSock error codes with their English texts, so that messages read
// "Windows socket error: Only one usage of each socket address
// (protocol/network address/port) is normally permitted. (10048), on API 'bind'"
// whatever the operating system. Any thread may use these functions.
#pragma once

#include <string>

#include "platform/base/Errors.h"

namespace ss::net {

// WinSock error codes the program meets.
inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAEALREADY = 10037;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAENETRESET = 10052;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAEISCONN = 10056;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAESHUTDOWN = 10058;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAEHOSTDOWN = 10064;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSAHOST_NOT_FOUND = 11001;
inline constexpr int WSATRY_AGAIN = 11002;
inline constexpr int WSANO_RECOVERY = 11003;
inline constexpr int WSANO_DATA = 11004;

// "Windows socket error: %s (%d), on API '%s'" and other socket-layer failures.
class ESocketError : public EError {
 public:
  ESocketError(const std::string& message, int errorCode) : EError(message), FErrorCode(errorCode) {}
  int ErrorCode() const noexcept { return FErrorCode; }

 private:
  int FErrorCode;
};

// The WinSock code for an errno value (unknown values map to WSAEINVAL's
// neighbourhood only when nothing fits; see the table in the source).
int WinSockCodeFromErrno(int errnoValue);
// The WinSock code for a getaddrinfo result (EAI_*).
int WinSockCodeFromAddrInfo(int eaiValue);
// The system's English text for a WinSock code, with its closing period.
std::string SocketErrorText(int winsockCode);

// Raises ESocketError "Windows socket error: %s (%d), on API '%s'".
[[noreturn]] void RaiseSocketError(int winsockCode, const char* api);
// Same, with the code taken from errno.
[[noreturn]] void RaiseLastSocketError(const char* api);

}  // namespace ss::net
