#include "platform/socket/socket_api.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

thread_local int g_nLastError = 0;

// Every connection takes a descriptor, and a forwarded one two. A desktop session gives a
// program a soft limit of 1,024 and a hard one far higher: the soft one is raised to the hard one,
// as far as the system allows, so that the connections the system would allow are served. The
// program waits in epoll and in Qt's poll, never in select(), so descriptors past 1,024 are
// watched like any other. Not being able to raise it is no reason not to start.
void RaiseDescriptorLimit()
{
    rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

bool RealSocketInit()
{
    // A write to a peer that has gone must fail with an error, never end the process. Writes
    // also pass MSG_NOSIGNAL; ignoring the signal covers every other path.
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGPIPE, &action, nullptr) != 0)
        return false;
    RaiseDescriptorLimit();
    return true;
}

bool (*g_pSocketInit)() = RealSocketInit;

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

int SocketErrorFromErrno(int err)
{
    for (const auto &e : kErrors) {
        if (e.nErrno == err)
            return e.nCode;
    }
    return kSystemErrorBase + err;
}

QString SocketErrorText(int nCode)
{
    // The two codes of name lookups have no errno: the resolver's own words for them.
    if (nCode == WSAHOST_NOT_FOUND)
        return QStringLiteral("Name or service not known");
    if (nCode == WSATRY_AGAIN)
        return QStringLiteral("Temporary failure in name resolution");
    if (nCode > kSystemErrorBase)
        return QString::fromLocal8Bit(std::strerror(nCode - kSystemErrorBase));
    for (const auto &e : kErrors) {
        if (e.nCode == nCode)
            return QString::fromLocal8Bit(std::strerror(e.nErrno));
    }
    // Not a code this layer makes: said as a number rather than as some other error.
    return QStringLiteral("Error %1").arg(nCode);
}

int WSAGetLastError()
{
    return g_nLastError;
}

void WSASetLastError(int code)
{
    g_nLastError = code;
}

void SetLastErrorFromErrno()
{
    g_nLastError = SocketErrorFromErrno(errno);
}

bool AfxSocketInit()
{
    return g_pSocketInit();
}

void SetSocketInitForTesting(bool (*init)())
{
    g_pSocketInit = init ? init : RealSocketInit;
}

namespace sock {

int ioctlsocket(SOCKET s, long cmd, std::uint32_t *argp)
{
    if (cmd != FIONREAD || argp == nullptr) {
        WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    int nWaiting = 0;
    if (::ioctl(s, FIONREAD, &nWaiting) != 0) {
        WSASetLastError(SocketErrorFromErrno(errno));
        return SOCKET_ERROR;
    }
    *argp = static_cast<std::uint32_t>(nWaiting);
    return 0;
}

SOCKET OpenSocket(int nFamily, int nType, bool &rbBothFamilies, const CSockAddr &from)
{
    const SOCKET hSocket = ::socket(nFamily, nType | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (hSocket < 0) {
        SetLastErrorFromErrno();
        return INVALID_SOCKET;
    }
    if (rbBothFamilies) {
        const int off = 0;
        rbBothFamilies = nFamily == AF_INET6 &&
                         ::setsockopt(hSocket, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0;
    }
    if (from.IsEmpty())
        return hSocket;
    const int on = 1;
    if (from.Port() != 0) {
        ::setsockopt(hSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    } else {
#ifdef IP_BIND_ADDRESS_NO_PORT
        // Not fatal where the system does not know it: the bind then takes a port of its own.
        ::setsockopt(hSocket, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
#endif
    }
    if (::bind(hSocket, from.Get(), from.Length()) != 0) {
        SetLastErrorFromErrno();
        ::close(hSocket);
        return INVALID_SOCKET;
    }
    return hSocket;
}

bool AtUrgentMark(SOCKET hSocket)
{
    int nAtMark = 0;
    return ::ioctl(hSocket, SIOCATMARK, &nAtMark) == 0 && nAtMark != 0;
}

int PendingErrno(SOCKET hSocket)
{
    int nError = 0;
    socklen_t nLength = sizeof nError;
    if (::getsockopt(hSocket, SOL_SOCKET, SO_ERROR, &nError, &nLength) != 0)
        return errno;
    return nError;
}

}  // namespace sock
