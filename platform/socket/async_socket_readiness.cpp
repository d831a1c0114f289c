// CAsyncSocket's readiness: what it asks the epoll set to watch in each state, how what is
// ready becomes its notifications (re-armed as the asynchronous socket model prescribes), and
// their dispatch to the handlers.

#include "platform/socket/async_socket.h"

#include "platform/socket/host_lookup.h"
#include "platform/socket/socket_queue.h"

#include <cerrno>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

// The error a failed connection holds (SO_ERROR), read once; a reset where it holds none.
int PendingErrno(SOCKET hSocket)
{
    int nError = 0;
    socklen_t nLength = sizeof nError;
    if (::getsockopt(hSocket, SOL_SOCKET, SO_ERROR, &nError, &nLength) != 0 || nError == 0)
        nError = ECONNRESET;
    return nError;
}

}  // namespace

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
            m_nLateError = SocketErrorFromErrno(PendingErrno(m_hSocket));
            Post(FD_WRITE, m_nLateError);
        }
        // A connection that has ended, and that nobody reads or writes now: hang-up and error
        // are reported whatever was asked for, so stop asking for urgent data (the one thing
        // left), which takes the socket out of the watch until a read or write asks again.
        m_bOobArmed = false;
        UpdateNotifiers();
    }
}

void CAsyncSocket::ReceiveNextTurn()
{
    // While the read notification is armed, the set reports the bytes that wait at the next turn
    // as it is: a second notification would find them read already.
    if (m_hSocket != INVALID_SOCKET && !(WantedEvents() & EPOLLIN))
        CSocketQueue::Instance().PostNextTurn(m_nId, FD_READ);
}

void CAsyncSocket::SendNextTurn()
{
    if (m_hSocket != INVALID_SOCKET)
        CSocketQueue::Instance().PostNextTurn(m_nId, FD_WRITE);
}

void CAsyncSocket::NextTurnReady(long lEvent)
{
    if (lEvent == FD_READ) {
        // As a read notification of the system's would be, uncounted: the handler's read takes
        // what is there.
        m_bReadSincePost = false;
        m_nWaiting = 0;
    }
    CSocketQueue::Instance().Post(m_nId, lEvent, 0);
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
    const int nError = (nEvents & EPOLLERR) ? PendingErrno(m_hSocket) : 0;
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
        if (m_bHandleAttempt)
            AttemptReady(0, EPOLLOUT);  // the handle's own attempt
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

void CAsyncSocket::Fail(int nErrorCode)
{
    switch (m_state) {
    case State::Resolving:
    case State::Connecting:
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
