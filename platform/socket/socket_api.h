#pragma once

#include "platform/socket/sock_addr.h"

#include <QString>
#include <cstdint>
#include <sys/ioctl.h>  // FIONREAD

// The small socket vocabulary shared by the socket classes and their users: the handle type,
// the notification bits, the error codes, and the few plain calls that work on a handle.
// Error codes are the platform's own numbers, not errno values: SocketErrorFromErrno() is the
// one place that turns the one into the other.

using SOCKET = int;
inline constexpr SOCKET INVALID_SOCKET = -1;
inline constexpr int SOCKET_ERROR = -1;

// Notification bits, as asked for by an event mask.
inline constexpr long FD_READ = 0x01;
inline constexpr long FD_WRITE = 0x02;
inline constexpr long FD_OOB = 0x04;
inline constexpr long FD_ACCEPT = 0x08;
inline constexpr long FD_CONNECT = 0x10;
inline constexpr long FD_CLOSE = 0x20;
inline constexpr long FD_ALL_EVENTS = 0x3f;

enum SocketErrorCode : int
{
    WSAEINTR = 10004,
    WSAEBADF = 10009,
    WSAEACCES = 10013,
    WSAEFAULT = 10014,
    WSAEINVAL = 10022,
    WSAEMFILE = 10024,
    WSAEWOULDBLOCK = 10035,
    WSAEINPROGRESS = 10036,
    WSAEALREADY = 10037,
    WSAENOTSOCK = 10038,
    WSAEMSGSIZE = 10040,
    WSAEOPNOTSUPP = 10045,
    WSAEAFNOSUPPORT = 10047,
    WSAEADDRINUSE = 10048,
    WSAEADDRNOTAVAIL = 10049,
    WSAENETDOWN = 10050,
    WSAENETUNREACH = 10051,
    WSAECONNABORTED = 10053,
    WSAECONNRESET = 10054,
    WSAENOBUFS = 10055,
    WSAEISCONN = 10056,
    WSAENOTCONN = 10057,
    WSAESHUTDOWN = 10058,
    WSAETIMEDOUT = 10060,
    WSAECONNREFUSED = 10061,
    WSAEHOSTUNREACH = 10065,
    WSAHOST_NOT_FOUND = 11001,  // a host name without an address
    WSATRY_AGAIN = 11002,       // a host name lookup without an answer in time
};

// Error codes from kSystemErrorBase on carry an errno value that has no code of its own
// (EHOSTDOWN, EPROTO, ...): kSystemErrorBase + errno.
inline constexpr int kSystemErrorBase = 20000;

// Maps an errno value to the platform's error code. A value without a counterpart keeps its
// identity as kSystemErrorBase + err, so that it is never worded as another error.
int SocketErrorFromErrno(int err);
// The system's words for an error code ("Address already in use"), for one without a code of its
// own as well.
QString SocketErrorText(int nCode);

// The error code of the last failed socket call on this thread.
int WSAGetLastError();
void WSASetLastError(int code);
// Sets it from errno, through SocketErrorFromErrno.
void SetLastErrorFromErrno();

// Prepares the socket layer for use: a write to a peer that has gone must never end the
// process, and the soft limit of open descriptors is raised to the hard limit. Returns false
// when the first cannot be arranged; the program must not go on then.
bool AfxSocketInit();

// Replaces the start-up step (tests use it to make the start-up fail). Passing nullptr
// restores the real one.
void SetSocketInitForTesting(bool (*init)());

namespace sock {

// ioctlsocket(): only FIONREAD is supported: *argp receives the number of bytes that one read
// delivers now. Returns 0 or SOCKET_ERROR.
int ioctlsocket(SOCKET s, long cmd, std::uint32_t *argp);

// A new non-blocking descriptor of nFamily and nType (SOCK_STREAM, ...), closed on exec. For
// AF_INET6, rbBothFamilies true asks for it to be open to IPv4 too (IPV6_V6ONLY off), and tells
// on return whether the system agreed. Bound to from unless that is empty: a fixed port may be
// bound again while connections of an earlier socket on it linger in TIME_WAIT (SO_REUSEADDR),
// while port 0 leaves the port to the connect that follows (IP_BIND_ADDRESS_NO_PORT, where the
// system knows it), so that many outgoing connections do not run out of ephemeral ports.
// INVALID_SOCKET with the error set, and nothing left open, on failure.
SOCKET OpenSocket(int nFamily, int nType, bool &rbBothFamilies, const CSockAddr &from);

// The read on the socket stopped at an urgent mark (SIOCATMARK): the stream goes on behind the
// urgent byte.
bool AtUrgentMark(SOCKET hSocket);

// The error the descriptor holds (SO_ERROR), taken from it: an errno value, 0 for none. The
// errno of the reading itself if it cannot be read.
int PendingErrno(SOCKET hSocket);

}  // namespace sock
