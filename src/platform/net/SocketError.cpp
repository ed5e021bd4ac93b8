/*
 * Translates errno and getaddrinfo codes into WinSock error numbers, gives each of those a fixed
 * message, and raises ESocketError carrying the code. RaiseLastSocketError chains all three: errno
 * to code, code to message, message and code into the exception. Errno values without a
 * counterpart, and unlisted resolver codes, collapse to one generic code each.
 */
#include "platform/net/SocketError.h"

#include <netdb.h>

#include <cerrno>
#include <utility>

#include "platform/text/Text.h"

namespace ss::net {

// Some errno values share a code: EACCES and EPERM, EMFILE and ENFILE, ECONNABORTED and EPIPE,
// ENOBUFS and ENOMEM. For example, EPIPE from writing to a closed peer is reported as
// WSAECONNABORTED.
int WinSockCodeFromErrno(int e) {
  switch (e) {
    case EINTR: return WSAEINTR;
    case EBADF: return WSAEBADF;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED:
    case EPIPE: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    // An errno that is not listed, such as ENOENT, is reported as an invalid argument, not as an
    // unknown code.
    default: return WSAEINVAL;
  }
}

// EAI_SYSTEM leaves the real reason in errno, so errno must still hold it when this is called; it
// then goes through the errno table.
int WinSockCodeFromAddrInfo(int eai) {
  switch (eai) {
    case EAI_AGAIN: return WSATRY_AGAIN;
    case EAI_FAIL: return WSANO_RECOVERY;
    case EAI_NODATA: return WSANO_DATA;
    case EAI_MEMORY: return WSAENOBUFS;
    case EAI_SYSTEM: return WinSockCodeFromErrno(errno);
    // Every other resolver failure, EAI_NONAME included, reads as host not found.
    default: return WSAHOST_NOT_FOUND;
  }
}

// There is a message for every code the two mapping functions can return; any other code gets a
// numbered fallback text.
std::string SocketErrorText(int code) {
  switch (code) {
    case WSAEINTR: return "A blocking operation was interrupted by a call to WSACancelBlockingCall.";
    case WSAEBADF: return "The file handle supplied is not valid.";
    case WSAEACCES: return "An attempt was made to access a socket in a way forbidden by its access permissions.";
    case WSAEFAULT:
      return "The system detected an invalid pointer address in attempting to use a pointer argument in a call.";
    case WSAEINVAL: return "An invalid argument was supplied.";
    case WSAEMFILE: return "Too many open sockets.";
    case WSAEWOULDBLOCK: return "A non-blocking socket operation could not be completed immediately.";
    case WSAEINPROGRESS: return "A blocking operation is currently executing.";
    case WSAEALREADY: return "An operation was attempted on a non-blocking socket that already had an operation in progress.";
    case WSAENOTSOCK: return "An operation was attempted on something that is not a socket.";
    case WSAEMSGSIZE:
      return "A message sent on a datagram socket was larger than the internal message buffer or some other "
             "network limit, or the buffer used to receive a datagram into was smaller than the datagram itself.";
    case WSAEAFNOSUPPORT: return "An address incompatible with the requested protocol was used.";
    case WSAEADDRINUSE:
      return "Only one usage of each socket address (protocol/network address/port) is normally permitted.";
    case WSAEADDRNOTAVAIL: return "The requested address is not valid in its context.";
    case WSAENETDOWN: return "A socket operation encountered a dead network.";
    case WSAENETUNREACH: return "A socket operation was attempted to an unreachable network.";
    case WSAENETRESET:
      return "The connection has been broken due to keep-alive activity detecting a failure while the operation "
             "was in progress.";
    case WSAECONNABORTED: return "An established connection was aborted by the software in your host machine.";
    case WSAECONNRESET: return "An existing connection was forcibly closed by the remote host.";
    case WSAENOBUFS:
      return "An operation on a socket could not be performed because the system lacked sufficient buffer space "
             "or because a queue was full.";
    case WSAEISCONN: return "A connect request was made on an already connected socket.";
    case WSAENOTCONN:
      return "A request to send or receive data was disallowed because the socket is not connected and (when "
             "sending on a datagram socket using a sendto call) no address was supplied.";
    case WSAESHUTDOWN:
      return "A request to send or receive data was disallowed because the socket had already been shut down in "
             "that direction with a previous shutdown call.";
    case WSAETIMEDOUT:
      return "A connection attempt failed because the connected party did not properly respond after a period of "
             "time, or established connection failed because connected host has failed to respond.";
    case WSAECONNREFUSED: return "No connection could be made because the target machine actively refused it.";
    case WSAEHOSTDOWN: return "A socket operation failed because the destination host was down.";
    case WSAEHOSTUNREACH: return "A socket operation was attempted to an unreachable host.";
    case WSAHOST_NOT_FOUND: return "No such host is known.";
    case WSATRY_AGAIN:
      return "This is usually a temporary error during hostname resolution and means that the local server did "
             "not receive a response from an authoritative server.";
    case WSANO_RECOVERY: return "A non-recoverable error occurred during a database lookup.";
    case WSANO_DATA: return "The requested name is valid, but no data of the requested type was found.";
    // A code outside the table, e.g. 12345 from a caller, gives "Unknown socket error 12345.".
    default: return text::Format("Unknown socket error %d.", code);
  }
}

// The message joins the text, the number and the API name. For example, bind failing with
// EADDRINUSE gives the address-in-use sentence, its code in parentheses and "on API 'bind'". The
// code also travels in the exception for callers that test it.
void RaiseSocketError(int code, const char* api) {
  throw ESocketError(text::Format("Windows socket error: %s (%d), on API '%s'", SocketErrorText(code).c_str(), code, api),
                     code);
}

// errno is read here, so this must be called right after the failing system call, before anything
// else can change errno.
void RaiseLastSocketError(const char* api) { RaiseSocketError(WinSockCodeFromErrno(errno), api); }

}  // namespace ss::net
