#include "platform/socket/async_socket.h"

#include "platform/socket/host_lookup.h"
#include "platform/socket/socket_queue.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <linux/sockios.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace {

void SetErrorFromErrno()
{
    WSASetLastError(SocketErrorFromErrno(errno));
}

}  // namespace

int CAsyncSocket::s_nConnectTimeoutMs = CAsyncSocket::kConnectTimeoutMs;

void CAsyncSocket::SetConnectTimeoutForTesting(int nMs)
{
    s_nConnectTimeoutMs = nMs > 0 ? nMs : kConnectTimeoutMs;
}

CAsyncSocket::CAsyncSocket() = default;

CAsyncSocket::~CAsyncSocket()
{
    CAsyncSocket::Close();
}

bool CAsyncSocket::OpenHandle(int nFamily, int nSocketType, long lEvent)
{
    if (m_hSocket != INVALID_SOCKET) {
        WSASetLastError(WSAEINVAL);
        return false;
    }
    const SOCKET hSocket = ::socket(nFamily, nSocketType | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (hSocket < 0) {
        SetErrorFromErrno();
        return false;
    }
    if (!SetHandle(hSocket, State::Unconnected))
        return false;
    m_nFamily = nFamily;
    AsyncSelect(lEvent);
    return true;
}

bool CAsyncSocket::Create(std::uint32_t nSocketPort, int nSocketType, long lEvent,
                          const QString &strSocketAddress)
{
    const auto nPort = static_cast<std::uint16_t>(nSocketPort);
    CSockAddr address;
    const bool bEvery = strSocketAddress.isEmpty();
    if (!bEvery && !CSockAddr::Parse(strSocketAddress, nPort, address)) {
        WSASetLastError(WSAEINVAL);
        return false;
    }
    if (bEvery) {
        // Every address of both families: an IPv6 socket that takes IPv4 too, or an IPv4 one
        // where the system has no IPv6.
        if (OpenHandle(AF_INET6, nSocketType, lEvent)) {
            const int off = 0;
            m_bBothFamilies =
                ::setsockopt(m_hSocket, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0;
        } else if (WSAGetLastError() != WSAEAFNOSUPPORT ||
                   !OpenHandle(AF_INET, nSocketType, lEvent)) {
            return false;
        }
        address = CSockAddr::Any(m_nFamily, nPort);
    } else if (!OpenHandle(address.Family(), nSocketType, lEvent)) {
        return false;
    }

    const int on = 1;
    if (nPort != 0) {
        // A fixed port may be bound again while connections of an earlier socket on it linger
        // in TIME_WAIT; a port that another socket listens on still fails.
        ::setsockopt(m_hSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    } else if (bEvery) {
        return true;  // each connect goes out from the address the system chooses for it
    } else {
#ifdef IP_BIND_ADDRESS_NO_PORT
        // Bound only to an address before a connect: let the connect choose the port, so that
        // many outgoing connections do not run out of ephemeral ports. Not fatal if unknown.
        ::setsockopt(m_hSocket, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
#endif
    }
    const CSockAddr bound = address.AsFamily(m_nFamily);
    if (::bind(m_hSocket, bound.Get(), bound.Length()) != 0) {
        SetErrorFromErrno();
        const int nError = WSAGetLastError();
        CAsyncSocket::Close();  // only the handle just made: a subclass's Close does more
        WSASetLastError(nError);
        return false;
    }
    m_bound = bound;
    return true;
}

bool CAsyncSocket::SetHandle(SOCKET hSocket, State state)
{
    Q_ASSERT(m_hSocket == INVALID_SOCKET);
    const std::uint64_t nId = CSocketQueue::Instance().Register(this);
    if (nId == 0) {
        // No readiness set to watch it in: a socket that would never hear anything is no socket.
        const int nError = WSAGetLastError();
        ::close(hSocket);
        WSASetLastError(nError);
        return false;
    }
    m_hSocket = hSocket;
    m_nId = nId;
    m_state = state;
    m_bReadArmed = true;
    m_bWriteArmed = false;  // a new connection's first write notification is posted directly
    m_bOobArmed = true;
    m_bCloseSent = false;
    m_bAllRead = false;
    m_bFailed = false;
    m_nLateError = 0;
    m_bReadSincePost = false;
    m_bConnectKnown = false;
    m_bMetItself = false;
    m_bBothFamilies = false;
    m_bound = CSockAddr();
    return true;
}

void CAsyncSocket::ReleaseHandle()
{
    m_bCountKnown = false;
    m_nUntilEnd = 0;
    m_bEndIn = false;
    m_bAllRead = false;
    m_bBulk = false;
    StopTimers();
    EndAttempts();
    if (m_state == State::Resolving)
        HostLookup::Cancel(m_nLookupId);
    CSocketQueue::Instance().Unregister(m_nId);
    m_nId = 0;
    m_hSocket = INVALID_SOCKET;
    m_state = State::Closed;
    m_lEvent = 0;
    m_bPeerKnown = false;
}

bool CAsyncSocket::Listen(int nConnectionBacklog)
{
    if (m_hSocket == INVALID_SOCKET) {
        WSASetLastError(WSAENOTSOCK);
        return false;
    }
    if (::listen(m_hSocket, nConnectionBacklog) != 0) {
        SetErrorFromErrno();
        return false;
    }
    m_state = State::Listening;
    m_bReadArmed = true;
    // Watched now, not with the next batch: a listener that could not be watched would accept
    // nobody, and the caller is to know.
    if (const int nError = ApplyNotifiers()) {
        m_state = State::Unconnected;
        WSASetLastError(nError);
        return false;
    }
    return true;
}

bool CAsyncSocket::AsyncSelect(long lEvent)
{
    if (m_hSocket == INVALID_SOCKET) {
        WSASetLastError(WSAENOTSOCK);
        return false;
    }
    m_lEvent = lEvent;
    m_bReadArmed = true;
    m_bOobArmed = true;
    UpdateNotifiers();
    return true;
}

void CAsyncSocket::UpdateNotifiers()
{
    if (m_hSocket != INVALID_SOCKET)
        CSocketQueue::Instance().NotifiersChanged(m_nId);
}

std::uint32_t CAsyncSocket::WantedEvents() const
{
    if (m_hSocket == INVALID_SOCKET || m_bFailed)
        return 0;
    const bool bOpen = m_state == State::Connected && !m_bCloseSent;
    const bool bRead = (m_state == State::Listening && (m_lEvent & FD_ACCEPT) && m_bReadArmed) ||
                       (bOpen && (m_lEvent & FD_READ) && m_bReadArmed);
    // With reads not asked for, the peer's end and a failure are still heard (hang-up and error
    // come with any watch).
    const bool bEnd = bOpen && (m_lEvent & FD_CLOSE) && !(m_lEvent & FD_READ);
    const bool bWrite = (m_state == State::Connecting && m_bHandleAttempt) ||
                        (m_state == State::Connected && (m_lEvent & FD_WRITE) && m_bWriteArmed);
    const bool bOob = m_state == State::Connected && (m_lEvent & FD_OOB) && m_bOobArmed;
    return (bRead ? EPOLLIN | EPOLLRDHUP : 0u) | (bEnd ? EPOLLRDHUP : 0u) |
           (bWrite ? EPOLLOUT : 0u) | (bOob ? EPOLLPRI : 0u);
}

int CAsyncSocket::ApplyNotifiers()
{
    if (m_hSocket == INVALID_SOCKET)
        return 0;
    return CSocketQueue::Instance().Watch(m_nId, m_hSocket, WantedEvents());
}

void CAsyncSocket::Ready(std::uint32_t nEvents)
{
    const std::uint32_t nWanted = WantedEvents();
    bool bTaken = false;
    if ((nWanted & EPOLLIN) && (nEvents & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) {
        ReadReady(nEvents);
        bTaken = true;
    } else if ((nWanted & EPOLLRDHUP) && (nEvents & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))) {
        EndReady(nEvents);
        bTaken = true;
    }
    if ((nWanted & EPOLLOUT) && (nEvents & (EPOLLOUT | EPOLLHUP | EPOLLERR))) {
        WriteReady();
        bTaken = true;
    }
    if ((nWanted & EPOLLPRI) && (nEvents & EPOLLPRI)) {
        ExceptionReady();
        bTaken = true;
    }
    if (!bTaken && (nEvents & (EPOLLHUP | EPOLLERR))) {
        if ((nEvents & EPOLLERR) && m_state == State::Connected && m_nLateError == 0) {
            // The peer reset the connection while nothing here reads or writes (its end may have
            // been read already): a write can only fail from now on. That is told with the
            // write notification's error; the read side still reports its own end, with this
            // error, once its bytes are read.
            int nError = 0;
            socklen_t nLength = sizeof nError;
            if (::getsockopt(m_hSocket, SOL_SOCKET, SO_ERROR, &nError, &nLength) != 0 ||
                nError == 0)
                nError = ECONNRESET;
            m_nLateError = SocketErrorFromErrno(nError);
            Post(FD_WRITE, m_nLateError);
        }
        // A connection that has ended, and that nobody reads or writes now: hang-up and error
        // are reported whatever was asked for, so stop asking for urgent data (the one thing
        // left), which takes the socket out of the watch until a read or write asks again.
        m_bOobArmed = false;
        UpdateNotifiers();
    }
}

void CAsyncSocket::Post(long lEvent, int nErrorCode)
{
    if (m_lEvent & lEvent)
        CSocketQueue::Instance().Post(m_nId, lEvent, nErrorCode);
}

void CAsyncSocket::ReadReady(std::uint32_t nEvents)
{
    if (m_state == State::Listening) {
        m_bReadArmed = false;  // until the next Accept
        UpdateNotifiers();
        Post(FD_ACCEPT, 0);
        return;
    }
    if (m_state != State::Connected)
        return;

    if (!(nEvents & (EPOLLRDHUP | EPOLLPRI | EPOLLERR | EPOLLHUP))) {
        // Bytes and nothing else: the handler's read tells how many, no need to count them.
        m_nUntilEnd = 0;
        m_bEndIn = false;
        PostRead(0);
        return;
    }
    if ((nEvents & EPOLLRDHUP) && !(nEvents & (EPOLLPRI | EPOLLERR)) && (m_lEvent & FD_READ)) {
        // The peer's end is in, and no urgent byte is in the way: nothing can follow what waits.
        // The handler's read that leaves nothing behind (one that does not fill its buffer, or
        // finds nothing) reports the end at once, without counting the bytes first.
        m_nUntilEnd = 0;
        m_bEndIn = true;
        PostRead(0);
        return;
    }
    std::uint32_t nWaiting = 0;
    if (sock::ioctlsocket(m_hSocket, FIONREAD, &nWaiting) == 0 && nWaiting > 0) {
        // With the peer's end already in (and no urgent byte in the way), nothing can follow
        // these bytes: the close is reported as soon as they have been read.
        m_nUntilEnd = (nEvents & EPOLLRDHUP) && !(nEvents & (EPOLLPRI | EPOLLERR)) ? nWaiting : 0;
        PostRead(nWaiting);
        return;
    }
    // FIONREAD found nothing, yet the socket is readable: the peer's close (which comes only once
    // every byte before it was read), an error, or bytes behind an urgent mark, which FIONREAD
    // does not count while the urgent byte is unread. The peer's orderly close with no urgent
    // byte pending is told by the readiness itself; otherwise a peek tells them apart and counts
    // those bytes (a read skips the urgent byte itself).
    if ((nEvents & EPOLLRDHUP) && !(nEvents & (EPOLLPRI | EPOLLERR)) && !AtUrgentMark()) {
        PostClose(0);
        return;
    }
    static char scratch[65536];
    const ssize_t n = ::recv(m_hSocket, scratch, sizeof scratch, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    if (n > 0) {
        PostRead(static_cast<std::uint32_t>(n));
        return;
    }
    PostClose(n == 0 ? 0 : SocketErrorFromErrno(errno));
}

void CAsyncSocket::PostClose(int nErrorCode, bool bAllRead)
{
    if (m_bCloseSent)
        return;
    if (nErrorCode == 0)
        nErrorCode = m_nLateError;  // the reset was taken already, and the read saw only the end
    // The close is told once: the read watch stops with it. After a failure nothing more can be
    // read.
    m_bCloseSent = true;
    m_bAllRead = bAllRead;
    UpdateNotifiers();
    Post(FD_CLOSE, nErrorCode);
}

void CAsyncSocket::EndReady(std::uint32_t nEvents)
{
    int nError = 0;
    if (nEvents & EPOLLERR) {
        socklen_t nLength = sizeof nError;
        if (::getsockopt(m_hSocket, SOL_SOCKET, SO_ERROR, &nError, &nLength) != 0 || nError == 0)
            nError = ECONNRESET;
    }
    // The end (or the reset) is in: whatever waits before it is all there is, and the read that
    // leaves nothing behind is the last.
    m_bEndIn = true;
    m_nUntilEnd = 0;
    std::uint32_t nWaiting = 0;
    const bool bAllRead = sock::ioctlsocket(m_hSocket, FIONREAD, &nWaiting) != 0 ||
                          (nWaiting == 0 && !AtUrgentMark());
    PostClose(nError == 0 ? 0 : SocketErrorFromErrno(nError), bAllRead);
}

bool CAsyncSocket::AtUrgentMark() const
{
    int nAtMark = 0;
    return ::ioctl(m_hSocket, SIOCATMARK, &nAtMark) == 0 && nAtMark != 0;
}

void CAsyncSocket::PostRead(std::uint32_t nWaiting)
{
    // nWaiting 0: bytes wait, but were not counted.
    // Disarmed until the next Receive; or, while reads are not asked for, until AsyncSelect asks
    // again (the bytes wait, and the peer's close stays behind them).
    m_bReadArmed = false;
    m_bReadSincePost = false;
    m_nWaiting = nWaiting;
    UpdateNotifiers();
    Post(FD_READ, 0);
}

void CAsyncSocket::WriteReady()
{
    if (m_state == State::Connecting) {
        if (!m_bHandleAttempt)
            return;
        // The connect's own answer decides, never writability alone.
        int nError = 0;
        socklen_t nLength = sizeof nError;
        if (::getsockopt(m_hSocket, SOL_SOCKET, SO_ERROR, &nError, &nLength) != 0)
            nError = errno;
        // Made and then reset (or closed and reset) already: made, and the reset follows the
        // bytes that came before it.
        const int nLateError = nError == ECONNRESET || nError == EPIPE ? WSAECONNRESET : 0;
        AttemptEnded(0, nLateError != 0 || nError == 0 ? 0 : SocketErrorFromErrno(nError),
                     nLateError);
        return;
    }
    if (m_state == State::Connected && m_bWriteArmed) {
        m_bWriteArmed = false;  // until a write would block again
        UpdateNotifiers();
        Post(FD_WRITE, 0);
    }
}

void CAsyncSocket::ExceptionReady()
{
    m_bOobArmed = false;  // until urgent data is read
    UpdateNotifiers();
    Post(FD_OOB, 0);
}

void CAsyncSocket::StopTimers()
{
    CSocketQueue &queue = CSocketQueue::Instance();
    queue.StopTimer(m_nConnectTimer);
    queue.StopTimer(m_nAcceptTimer);
    m_nConnectTimer = m_nAcceptTimer = 0;
}

void CAsyncSocket::PauseAccepting()
{
    if (m_nAcceptTimer != 0)
        return;
    const std::uint64_t nId = m_nId;
    m_nAcceptTimer = CSocketQueue::Instance().StartTimer(kAcceptRetryMs, [nId] {
        if (CAsyncSocket *pSocket = CSocketQueue::Instance().Lookup(nId)) {
            pSocket->m_nAcceptTimer = 0;
            pSocket->m_bReadArmed = true;
            pSocket->UpdateNotifiers();
        }
    });
}

void CAsyncSocket::Fail(int nErrorCode)
{
    switch (m_state) {
    case State::Resolving:
    case State::Connecting:
        if (m_state == State::Resolving)
            HostLookup::Cancel(m_nLookupId);
        FinishConnect(nErrorCode);
        break;
    case State::Connected:
        // Nothing more is watched: the close with the error is the last word.
        m_bFailed = true;
        PostClose(nErrorCode);
        break;
    case State::Listening:
        // Accepting goes on after a pause, as when descriptors ran out.
        m_bReadArmed = false;
        PauseAccepting();
        break;
    case State::Closed:
    case State::Unconnected:
        break;
    }
}

bool CAsyncSocket::Accept(CAsyncSocket &rConnectedSocket)
{
    if (m_hSocket == INVALID_SOCKET) {
        WSASetLastError(WSAENOTSOCK);
        return false;
    }
    if (rConnectedSocket.m_hSocket != INVALID_SOCKET) {
        WSASetLastError(WSAEINVAL);
        return false;
    }
    SOCKET hAccepted;
    sockaddr_storage peer = {};
    socklen_t nPeerLength = 0;
    do {
        nPeerLength = sizeof peer;
        hAccepted = ::accept4(m_hSocket, reinterpret_cast<sockaddr *>(&peer), &nPeerLength,
                              SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (hAccepted < 0 && errno == EINTR);
    const int nAcceptErrno = errno;

    if (hAccepted < 0 && (nAcceptErrno == EMFILE || nAcceptErrno == ENFILE ||
                          nAcceptErrno == ENOBUFS || nAcceptErrno == ENOMEM)) {
        // Out of descriptors or memory: the connection stays in the backlog, and asking again
        // at once would only fail again, as fast as the loop turns. Ask after a pause instead.
        PauseAccepting();
    } else {
        m_bReadArmed = true;  // the accept notification comes again while connections wait
        UpdateNotifiers();
    }

    if (hAccepted < 0) {
        WSASetLastError(SocketErrorFromErrno(nAcceptErrno));
        return false;
    }
    const CSockAddr peerAddress(reinterpret_cast<sockaddr *>(&peer), nPeerLength);
    if (!AdmitConnection(peerAddress)) {
        // Turned away before anything is spent on it: the client reads a reset.
        const linger reset = {1, 0};
        ::setsockopt(hAccepted, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(hAccepted);
        WSASetLastError(WSAECONNREFUSED);
        return false;
    }
    if (!rConnectedSocket.SetHandle(hAccepted, State::Connected))
        return false;
    rConnectedSocket.m_nFamily = m_nFamily;
    rConnectedSocket.m_peer = peerAddress;
    rConnectedSocket.m_bPeerKnown = true;
    rConnectedSocket.AsyncSelect(m_lEvent);
    rConnectedSocket.Post(FD_WRITE, 0);  // a connected socket reports once that it can write
    return true;
}

void CAsyncSocket::Close()
{
    if (m_hSocket == INVALID_SOCKET)
        return;
    const SOCKET hSocket = m_hSocket;
    const bool bAllRead = m_bAllRead;
    ReleaseHandle();

    // Closing with unread bytes would reset the connection and throw away what this side still
    // has to send. Read and drop what is waiting now (also while a connect is still to be
    // reported: the connection may be up already), then close in order.
    std::uint32_t nWaiting = 0;
    if (bAllRead || sock::ioctlsocket(hSocket, FIONREAD, &nWaiting) != 0)
        nWaiting = 0;
    char scratch[16384];
    while (nWaiting > 0) {
        const ssize_t n = ::recv(hSocket, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n <= 0)
            break;
        nWaiting -= std::min<std::uint32_t>(nWaiting, static_cast<std::uint32_t>(n));
    }
    ::close(hSocket);
}

bool CAsyncSocket::GetUnacknowledgedCount(std::uint32_t &rCount)
{
    int nCount = 0;
    if (::ioctl(m_hSocket, SIOCOUTQ, &nCount) != 0) {
        SetErrorFromErrno();
        return false;
    }
    rCount = static_cast<std::uint32_t>(nCount);
    return true;
}

bool CAsyncSocket::ShutDown(int nHow)
{
    if (m_hSocket == INVALID_SOCKET) {
        WSASetLastError(WSAENOTSOCK);
        return false;
    }
    if (::shutdown(m_hSocket, nHow) != 0) {
        SetErrorFromErrno();
        return false;
    }
    return true;
}

bool CAsyncSocket::CountedReadable(std::uint32_t &rCount)
{
    if (!m_bCountKnown)
        return false;
    m_bCountKnown = false;
    rCount = m_nWaiting;
    return true;
}

bool CAsyncSocket::SetSockOpt(int nOptionName, const void *lpOptionValue, int nOptionLen,
                              int nLevel)
{
    if (::setsockopt(m_hSocket, nLevel, nOptionName, lpOptionValue,
                     static_cast<socklen_t>(nOptionLen)) != 0) {
        SetErrorFromErrno();
        return false;
    }
    return true;
}

bool CAsyncSocket::GetPeerAddress(CSockAddr &rAddress)
{
    if (m_bPeerKnown) {
        rAddress = m_peer;
        return true;
    }
    sockaddr_storage address = {};
    socklen_t nLength = sizeof address;
    if (::getpeername(m_hSocket, reinterpret_cast<sockaddr *>(&address), &nLength) != 0) {
        SetErrorFromErrno();
        return false;
    }
    rAddress = CSockAddr(reinterpret_cast<sockaddr *>(&address), nLength);
    return true;
}

bool CAsyncSocket::GetSockAddress(CSockAddr &rAddress)
{
    sockaddr_storage address = {};
    socklen_t nLength = sizeof address;
    if (::getsockname(m_hSocket, reinterpret_cast<sockaddr *>(&address), &nLength) != 0) {
        SetErrorFromErrno();
        return false;
    }
    rAddress = CSockAddr(reinterpret_cast<sockaddr *>(&address), nLength);
    return true;
}

bool CAsyncSocket::GetPeerName(QString &rPeerAddress, std::uint32_t &rPeerPort)
{
    CSockAddr address;
    if (!GetPeerAddress(address))
        return false;
    rPeerAddress = address.AddressText();
    rPeerPort = address.Port();
    return true;
}

bool CAsyncSocket::GetSockName(QString &rSocketAddress, std::uint32_t &rSocketPort)
{
    CSockAddr address;
    if (!GetSockAddress(address))
        return false;
    rSocketAddress = address.AddressText();
    rSocketPort = address.Port();
    return true;
}

int CAsyncSocket::Receive(void *lpBuf, int nBufLen, int nFlags)
{
    if (m_hSocket == INVALID_SOCKET) {
        WSASetLastError(WSAENOTSOCK);
        return SOCKET_ERROR;
    }
    m_bCountKnown = false;
    ssize_t n;
    do {
        n = ::recv(m_hSocket, lpBuf, static_cast<std::size_t>(nBufLen), nFlags | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    const int nErrno = errno;
    // A read call re-arms the read notification (an urgent read, the urgent one).
    if (nFlags & MSG_OOB) {
        m_bOobArmed = true;
    } else {
        m_bReadArmed = true;
        m_bReadSincePost = true;
        m_bBulk = n > kBulkBytes;
        if (n == 0) {
            m_bAllRead = true;
            PostClose(0);
        } else if (m_bEndIn && n > 0 && n < nBufLen) {
            // The last bytes before the peer's end, unless the read stopped at an urgent mark
            // (the stream goes on behind it): report the end now rather than after another look
            // at the socket.
            if (!AtUrgentMark()) {
                m_bAllRead = true;
                PostClose(0);
            }
        } else if (m_nUntilEnd > 0 && n > 0) {
            m_nUntilEnd -= std::min<std::uint32_t>(m_nUntilEnd, static_cast<std::uint32_t>(n));
            if (m_nUntilEnd == 0) {
                // The last byte counted before the peer's end: the end, unless the count stopped
                // at an urgent mark; then the next read that leaves nothing behind is the last.
                m_bEndIn = true;
                if (!AtUrgentMark()) {
                    m_bAllRead = true;
                    PostClose(0);
                }
            }
        } else if (n < 0 && nErrno != EAGAIN && nErrno != EWOULDBLOCK) {
            // The connection failed: nothing more can be read, and the close tells why.
            m_bAllRead = true;
            PostClose(SocketErrorFromErrno(nErrno));
        }
    }
    UpdateNotifiers();
    if (n < 0) {
        WSASetLastError(SocketErrorFromErrno(nErrno));
        return SOCKET_ERROR;
    }
    return static_cast<int>(n);
}

int CAsyncSocket::Send(const void *lpBuf, int nBufLen, int nFlags)
{
    if (m_hSocket == INVALID_SOCKET) {
        WSASetLastError(WSAENOTSOCK);
        return SOCKET_ERROR;
    }
    ssize_t n;
    do {
        n = ::send(m_hSocket, lpBuf, static_cast<std::size_t>(nBufLen),
                   nFlags | MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        const int nErrno = errno;
        if (nErrno == EAGAIN || nErrno == EWOULDBLOCK) {
            m_bWriteArmed = true;  // report once the socket can take more
            UpdateNotifiers();
        } else if (m_state == State::Connected && m_nLateError == 0 && !m_bCloseSent) {
            // A write that meets a reset takes the socket's error with it: a read would find only
            // an end now. The close, when it is told, tells the failure.
            m_nLateError = SocketErrorFromErrno(nErrno);
        }
        WSASetLastError(SocketErrorFromErrno(nErrno));
        return SOCKET_ERROR;
    }
    m_bBulk = n > kBulkBytes;
    return static_cast<int>(n);
}

void CAsyncSocket::DispatchNotification(long lEvent, int nErrorCode)
{
    switch (lEvent) {
    case FD_READ:
        if (nErrorCode == 0 && m_bReadSincePost) {
            // Bytes were read since the notification was made (by a handler that ran before
            // it). Only with bytes still waiting: otherwise it is dropped, and the read
            // notification armed again.
            std::uint32_t nWaiting = 0;
            if (sock::ioctlsocket(m_hSocket, FIONREAD, &nWaiting) != 0 || nWaiting == 0) {
                m_bReadArmed = true;
                UpdateNotifiers();
                return;
            }
            m_nWaiting = nWaiting;
        }
        // The count found with the notification, if it was counted, answers the handler.
        m_bCountKnown = nErrorCode == 0 && m_nWaiting > 0;
        OnReceive(nErrorCode);
        break;
    case FD_WRITE:
        OnSend(nErrorCode);
        break;
    case FD_OOB:
        OnOutOfBandData(nErrorCode);
        break;
    case FD_ACCEPT:
        OnAccept(nErrorCode);
        break;
    case FD_CONNECT:
        OnConnect(nErrorCode);
        break;
    case FD_CLOSE:
        OnClose(nErrorCode);
        break;
    default:
        break;
    }
}

bool CAsyncSocket::AdmitConnection(const CSockAddr &)
{
    return true;
}

void CAsyncSocket::OnReceive(int) {}
void CAsyncSocket::OnSend(int) {}
void CAsyncSocket::OnOutOfBandData(int) {}
void CAsyncSocket::OnAccept(int) {}
void CAsyncSocket::OnConnect(int) {}
void CAsyncSocket::OnClose(int) {}
