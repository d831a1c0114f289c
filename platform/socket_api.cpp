/*
 * Turns errno values into the platform's socket error codes, keeps the last code per thread, and
 * runs a one-time socket setup that ignores SIGPIPE and that a test may replace. listen and
 * ioctlsocket wrap the system calls the same way: a failure sets the last error from errno and
 * returns SOCKET_ERROR. A successful listen on a descriptor owned by a CAsyncSocket marks it
 * Listening and arms its read watch. FIONREAD answers once from a count noted by NoteWaiting,
 * otherwise from the system.
 */
#include "platform/socket_api.h"

#include "platform/async_socket.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

// thread_local, so a code set on one thread is never what WSAGetLastError returns on another.
thread_local int g_nLastError = 0;

bool RealSocketInit()
{
    // A write to a peer that has gone must fail with an error, never end the process. Writes
    // also pass MSG_NOSIGNAL; ignoring the signal covers every other path.
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGPIPE, &action, nullptr) == 0;
}

bool (*g_pSocketInit)() = RealSocketInit;

// A byte count noted for one descriptor, handed out by the next FIONREAD on it and then dropped;
// INVALID_SOCKET in s means nothing is noted.
struct NotedWaiting
{
    SOCKET s = INVALID_SOCKET;
    std::uint32_t nWaiting = 0;
} g_noted;

// errno values and the platform's codes for them. The first row of a code names the errno that
// stands for it when the code is put into words.
const struct
{
    int nErrno;
    int nCode;
} kErrors[] = {
    {EINTR, WSAEINTR},
    {ENOTSOCK, WSAENOTSOCK},
    {EBADF, WSAENOTSOCK},
    {EACCES, WSAEACCES},
    {EPERM, WSAEACCES},
    {EFAULT, WSAEFAULT},
    {EMFILE, WSAEMFILE},
    {ENFILE, WSAEMFILE},
    {EAGAIN, WSAEWOULDBLOCK},
    {EINPROGRESS, WSAEWOULDBLOCK},
    {EALREADY, WSAEALREADY},
    {EMSGSIZE, WSAEMSGSIZE},
    {EOPNOTSUPP, WSAEOPNOTSUPP},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, WSAEADDRINUSE},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
    {ENETDOWN, WSAENETDOWN},
    {ENETUNREACH, WSAENETUNREACH},
    {ECONNABORTED, WSAECONNABORTED},
    {ECONNRESET, WSAECONNRESET},
    {EPIPE, WSAECONNRESET},
    {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},
    {EISCONN, WSAEISCONN},
    {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN},
    {ETIMEDOUT, WSAETIMEDOUT},
    {ECONNREFUSED, WSAECONNREFUSED},
    {EHOSTUNREACH, WSAEHOSTUNREACH},
    {EINVAL, WSAEINVAL},
};

}  // namespace

// An errno with no row becomes WSAEINVAL; EPIPE, for example, becomes WSAECONNRESET.
int SocketErrorFromErrno(int err)
{
    for (const auto &e : kErrors) {
        if (e.nErrno == err)
            return e.nCode;
    }
    return WSAEINVAL;
}

// The first matching row wins, so WSAECONNRESET is worded from ECONNRESET rather than EPIPE; a
// code with no row is worded as EINVAL.
QString SocketErrorText(int nCode)
{
    for (const auto &e : kErrors) {
        if (e.nCode == nCode)
            return QString::fromLocal8Bit(std::strerror(e.nErrno));
    }
    return QString::fromLocal8Bit(std::strerror(EINVAL));
}

int WSAGetLastError()
{
    return g_nLastError;
}

void WSASetLastError(int code)
{
    g_nLastError = code;
}

bool AfxSocketInit()
{
    return g_pSocketInit();
}

void SetSocketInitForTesting(bool (*init)())
{
    // Passing null puts the real setup back.
    g_pSocketInit = init ? init : RealSocketInit;
}

namespace sock {

int listen(SOCKET s, int backlog)
{
    if (::listen(s, backlog) != 0) {
        WSASetLastError(SocketErrorFromErrno(errno));
        return SOCKET_ERROR;
    }
    // Reached only after the system call succeeded; a descriptor with no CAsyncSocket simply
    // listens.
    if (CAsyncSocket *pSocket = CAsyncSocket::FromHandle(s)) {
        pSocket->m_state = CAsyncSocket::State::Listening;
        pSocket->m_bReadArmed = true;
        pSocket->UpdateNotifiers();
    }
    return 0;
}

int ioctlsocket(SOCKET s, long cmd, std::uint32_t *argp)
{
    if (cmd != FIONREAD || argp == nullptr) {
        WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    // The noted count is used once: clearing s makes the next call ask the system. The
    // INVALID_SOCKET check keeps the "nothing noted" marker from ever matching.
    if (s == g_noted.s && s != INVALID_SOCKET) {
        *argp = g_noted.nWaiting;
        g_noted.s = INVALID_SOCKET;
        return 0;
    }
    int nWaiting = 0;
    if (::ioctl(s, FIONREAD, &nWaiting) != 0) {
        WSASetLastError(SocketErrorFromErrno(errno));
        return SOCKET_ERROR;
    }
    *argp = static_cast<std::uint32_t>(nWaiting);
    return 0;
}

void NoteWaiting(SOCKET s, std::uint32_t nWaiting)
{
    // Only one descriptor is noted at a time, so a new note replaces the one before it.
    g_noted = {s, nWaiting};
}

void ForgetWaiting(SOCKET s)
{
    if (g_noted.s == s)
        g_noted.s = INVALID_SOCKET;
}

}  // namespace sock
