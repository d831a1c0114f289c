// CAsyncSocket as a listener: listening, accepting (in bursts, with a pause when descriptors
// run out) and turning a connection away before anything is made for it.

#include "platform/socket/async_socket.h"

#include "platform/socket/socket_queue.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How long a listener waits before it accepts again when descriptors or memory ran out.
constexpr int kAcceptRetryMs = 100;

}  // namespace

bool CAsyncSocket::Listen(int nConnectionBacklog)
{
    CSocketQueue::AssertInLoopThread();
    if (m_hSocket == INVALID_SOCKET) {
        WSASetLastError(WSAENOTSOCK);
        return false;
    }
    if (::listen(m_hSocket, nConnectionBacklog) != 0) {
        SetLastErrorFromErrno();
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

// Accepting goes on after kAcceptRetryMs: the accept notification is armed again then.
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

bool CAsyncSocket::Accept(CAsyncSocket &rConnectedSocket)
{
    CSocketQueue::AssertInLoopThread();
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
    rConnectedSocket.AsyncSelect(m_lEvent);
    rConnectedSocket.Post(FD_WRITE, 0);  // a connected socket reports once that it can write
    return true;
}

bool CAsyncSocket::AdmitConnection(const CSockAddr &)
{
    return true;
}
