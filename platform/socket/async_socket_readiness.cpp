// CAsyncSocket's readiness: what it asks the epoll set to watch in each state, how what is
// ready becomes its notifications (re-armed as the asynchronous socket model prescribes), and
// their dispatch to the handlers.

#include "platform/socket/async_socket.h"

#include "platform/socket/socket_queue.h"

#include <cerrno>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

// The error a failed connection holds, read once; a reset where it holds none.
int FailureErrno(SOCKET hSocket)
{
    const int nError = sock::PendingErrno(hSocket);
    return nError != 0 ? nError : ECONNRESET;
}

}  // namespace

// The steps from readiness to notifications: the socket's own, working on its members.
struct CAsyncSocket::Readiness
{
    // The readiness (epoll events) that the socket wants reported in its state.
    static std::uint32_t WantedEvents(const CAsyncSocket &s)
    {
        if (s.m_hSocket == INVALID_SOCKET || s.m_bFailed)
            return 0;
        const bool bOpen = s.m_state == State::Connected && !s.m_bCloseSent;
        const bool bRead =
            (s.m_state == State::Listening && (s.m_lEvent & FD_ACCEPT) && s.m_bReadArmed) ||
            (bOpen && (s.m_lEvent & FD_READ) && s.m_bReadArmed);
        // With reads not asked for, the peer's end and a failure are still heard (hang-up and error
        // come with any watch).
        const bool bEnd = bOpen && (s.m_lEvent & FD_CLOSE) && !(s.m_lEvent & FD_READ);
        const bool bWrite =
            (s.m_state == State::Connecting && s.m_pConnector->HandleAttemptUnderWay()) ||
            (s.m_state == State::Connected && (s.m_lEvent & FD_WRITE) && s.m_bWriteArmed);
        const bool bOob = s.m_state == State::Connected && (s.m_lEvent & FD_OOB) && s.m_bOobArmed;
        return (bRead ? EPOLLIN | EPOLLRDHUP : 0u) | (bEnd ? EPOLLRDHUP : 0u) |
               (bWrite ? EPOLLOUT : 0u) | (bOob ? EPOLLPRI : 0u);
    }

    // Bytes, the peer's end or an error, while reads (or accepts) are asked for.
    static void ReadReady(CAsyncSocket &s, std::uint32_t nEvents)
    {
        if (s.m_state == State::Listening) {
            s.m_bReadArmed = false;  // until the next Accept
            s.UpdateNotifiers();
            s.Post(FD_ACCEPT, 0);
            return;
        }
        if (s.m_state != State::Connected)
            return;

        if (!(nEvents & (EPOLLRDHUP | EPOLLPRI | EPOLLERR | EPOLLHUP))) {
            // Bytes and nothing else: the handler's read tells how many, no need to count them.
            s.m_nBytesBeforeEnd = 0;
            s.m_bPeerEndKnown = false;
            PostRead(s, 0);
            return;
        }
        if ((nEvents & EPOLLRDHUP) && !(nEvents & (EPOLLPRI | EPOLLERR)) &&
            (s.m_lEvent & FD_READ)) {
            // The peer's end is in, and no urgent byte is in the way: nothing can follow what
            // waits. The handler's read that leaves nothing behind (one that does not fill its
            // buffer, or finds nothing) reports the end at once, without counting the bytes first.
            s.m_nBytesBeforeEnd = 0;
            s.m_bPeerEndKnown = true;
            PostRead(s, 0);
            return;
        }
        std::uint32_t nWaiting = 0;
        if (sock::ioctlsocket(s.m_hSocket, FIONREAD, &nWaiting) == 0 && nWaiting > 0) {
            // With the peer's end already in (and no urgent byte in the way), nothing can follow
            // these bytes: the close is reported as soon as they have been read.
            s.m_nBytesBeforeEnd =
                (nEvents & EPOLLRDHUP) && !(nEvents & (EPOLLPRI | EPOLLERR)) ? nWaiting : 0;
            PostRead(s, nWaiting);
            return;
        }
        // FIONREAD found nothing, yet the socket is readable: the peer's close (which comes only
        // once every byte before it was read), an error, or bytes behind an urgent mark, which
        // FIONREAD does not count while the urgent byte is unread. The peer's orderly close with no
        // urgent byte pending is told by the readiness itself; otherwise a peek tells them apart
        // and counts those bytes (a read skips the urgent byte itself).
        if ((nEvents & EPOLLRDHUP) && !(nEvents & (EPOLLPRI | EPOLLERR)) &&
            !sock::AtUrgentMark(s.m_hSocket)) {
            s.PostClose(0);
            return;
        }
        static char scratch[65536];
        const ssize_t n = ::recv(s.m_hSocket, scratch, sizeof scratch, MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return;
        if (n > 0) {
            PostRead(s, static_cast<std::uint32_t>(n));
            return;
        }
        s.PostClose(n == 0 ? 0 : SocketErrorFromErrno(errno));
    }

    // Reports waiting bytes with the read notification, nWaiting of them if they were counted.
    static void PostRead(CAsyncSocket &s, std::uint32_t nWaiting)
    {
        // nWaiting 0: bytes wait, but were not counted.
        // Disarmed until the next Receive; or, while reads are not asked for, until AsyncSelect
        // asks again (the bytes wait, and the peer's close stays behind them).
        s.m_bReadArmed = false;
        s.m_bReadSincePost = false;
        s.m_nWaiting = nWaiting;
        s.UpdateNotifiers();
        s.Post(FD_READ, 0);
    }

    // The peer's end or a failure, heard while reads are not asked for.
    static void EndReady(CAsyncSocket &s, std::uint32_t nEvents)
    {
        const int nError = (nEvents & EPOLLERR) ? FailureErrno(s.m_hSocket) : 0;
        // The end (or the reset) is in: whatever waits before it is all there is, and the read that
        // leaves nothing behind is the last.
        s.m_bPeerEndKnown = true;
        s.m_nBytesBeforeEnd = 0;
        std::uint32_t nWaiting = 0;
        const bool bAllRead = sock::ioctlsocket(s.m_hSocket, FIONREAD, &nWaiting) != 0 ||
                              (nWaiting == 0 && !sock::AtUrgentMark(s.m_hSocket));
        s.PostClose(nError == 0 ? 0 : SocketErrorFromErrno(nError), bAllRead);
    }

    // The socket can write, or the connect on its handle has an answer.
    static void WriteReady(CAsyncSocket &s)
    {
        if (s.m_state == State::Connecting) {
            if (s.m_pConnector->HandleAttemptUnderWay())
                s.m_pConnector->AttemptReady(0, EPOLLOUT);  // the handle's own attempt
            return;
        }
        if (s.m_state == State::Connected && s.m_bWriteArmed) {
            s.m_bWriteArmed = false;  // until a write would block again
            s.UpdateNotifiers();
            s.Post(FD_WRITE, 0);
        }
    }

    // Urgent data has arrived.
    static void ExceptionReady(CAsyncSocket &s)
    {
        s.m_bOobArmed = false;  // until urgent data is read
        s.UpdateNotifiers();
        s.Post(FD_OOB, 0);
    }

    // Readiness reported for the socket (epoll events): turned into notifications.
    static void Ready(CAsyncSocket &s, std::uint32_t nEvents)
    {
        const std::uint32_t nWanted = WantedEvents(s);
        bool bTaken = false;
        if ((nWanted & EPOLLIN) && (nEvents & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) {
            ReadReady(s, nEvents);
            bTaken = true;
        } else if ((nWanted & EPOLLRDHUP) && (nEvents & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))) {
            EndReady(s, nEvents);
            bTaken = true;
        }
        if ((nWanted & EPOLLOUT) && (nEvents & (EPOLLOUT | EPOLLHUP | EPOLLERR))) {
            WriteReady(s);
            bTaken = true;
        }
        if ((nWanted & EPOLLPRI) && (nEvents & EPOLLPRI)) {
            ExceptionReady(s);
            bTaken = true;
        }
        if (!bTaken && (nEvents & (EPOLLHUP | EPOLLERR))) {
            if ((nEvents & EPOLLERR) && s.m_state == State::Connected && s.m_nLateError == 0) {
                // The peer reset the connection while nothing here reads or writes (its end may
                // have been read already): a write can only fail from now on. That is told with the
                // write notification's error; the read side still reports its own end, with this
                // error, once its bytes are read.
                s.m_nLateError = SocketErrorFromErrno(FailureErrno(s.m_hSocket));
                s.Post(FD_WRITE, s.m_nLateError);
            }
            // A connection that has ended, and that nobody reads or writes now: hang-up and error
            // are reported whatever was asked for, so stop asking for urgent data (the one thing
            // left), which takes the socket out of the watch until a read or write asks again.
            s.m_bOobArmed = false;
            s.UpdateNotifiers();
        }
    }

    // The turn the socket asked for has come: lEvent's notification is posted.
    static void NextTurnReady(CAsyncSocket &s, long lEvent)
    {
        if (lEvent == FD_READ) {
            // As a read notification of the system's would be, uncounted: the handler's read takes
            // what is there.
            s.m_bReadSincePost = false;
            s.m_nWaiting = 0;
        }
        CSocketQueue::Instance().Post(s.m_nId, lEvent, 0);
    }
};

bool CAsyncSocket::AsyncSelect(long lEvent)
{
    CSocketQueue::AssertInLoopThread();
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

// Asks for the watch to match the socket's state (applied by the queue, batched).
void CAsyncSocket::UpdateNotifiers()
{
    if (m_hSocket != INVALID_SOCKET)
        CSocketQueue::Instance().NotifiersChanged(m_nId);
}

// Makes the watch match the socket's state now. Returns 0 or the error code.
int CAsyncSocket::ApplyNotifiers()
{
    if (m_hSocket == INVALID_SOCKET)
        return 0;
    return CSocketQueue::Instance().Watch(m_nId, m_hSocket, Readiness::WantedEvents(*this));
}

// The socket's turn: nEvents, the readiness reported for it (epoll events), becomes
// notifications, and lNextTurn, the notification it asked for at this turn, is posted.
void CAsyncSocket::Serve(std::uint32_t nEvents, long lNextTurn)
{
    if (nEvents != 0)
        Readiness::Ready(*this, nEvents);
    if (lNextTurn != 0)
        Readiness::NextTurnReady(*this, lNextTurn);
}

void CAsyncSocket::ReceiveNextTurn()
{
    CSocketQueue::AssertInLoopThread();
    // While the read notification is armed, the set reports the bytes that wait at the next turn
    // as it is: a second notification would find them read already.
    if (m_hSocket != INVALID_SOCKET && !(Readiness::WantedEvents(*this) & EPOLLIN))
        CSocketQueue::Instance().PostNextTurn(m_nId, FD_READ);
}

void CAsyncSocket::SendNextTurn()
{
    CSocketQueue::AssertInLoopThread();
    if (m_hSocket != INVALID_SOCKET)
        CSocketQueue::Instance().PostNextTurn(m_nId, FD_WRITE);
}

void CAsyncSocket::Post(long lEvent, int nErrorCode)
{
    if (m_lEvent & lEvent)
        CSocketQueue::Instance().Post(m_nId, lEvent, nErrorCode);
}

// Reports the peer's end (or an error) with the close notification, once. bAllRead: no byte
// before the end waits unread.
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

// The socket cannot go on (its watch could not be set, or its handler ran out of memory): a
// connect under way fails, a connection reports its close with the error, a listener pauses as
// after running out of descriptors.
void CAsyncSocket::Fail(int nErrorCode)
{
    switch (m_state) {
    case State::Connecting:
        m_pConnector->Fail(nErrorCode);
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
