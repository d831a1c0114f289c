// CAsyncSocket's reads and writes: one call each that never waits, with the end of the stream
// told as soon as a read shows it; the end of this side's sending, and what the peer has not
// acknowledged.

#include "platform/socket/async_socket.h"

#include "platform/socket/socket_queue.h"

#include <algorithm>
#include <cerrno>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

// A read or write larger than this marks the socket as a bulk stream until one is not (IsBulk).
constexpr int kBulkBytes = 16 << 10;

}  // namespace

bool CAsyncSocket::GetUnacknowledgedCount(std::uint32_t &rCount)
{
    CSocketQueue::AssertInLoopThread();
    int nCount = 0;
    if (::ioctl(m_hSocket, SIOCOUTQ, &nCount) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    rCount = static_cast<std::uint32_t>(nCount);
    return true;
}

bool CAsyncSocket::ShutDown(int nHow)
{
    CSocketQueue::AssertInLoopThread();
    if (m_hSocket == INVALID_SOCKET) {
        WSASetLastError(WSAENOTSOCK);
        return false;
    }
    if (::shutdown(m_hSocket, nHow) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

bool CAsyncSocket::CountedReadable(std::uint32_t &rCount)
{
    CSocketQueue::AssertInLoopThread();
    if (!m_bCountKnown)
        return false;
    m_bCountKnown = false;
    rCount = m_nWaiting;
    return true;
}

int CAsyncSocket::Receive(void *pBuffer, int nBufLen, int nFlags)
{
    CSocketQueue::AssertInLoopThread();
    if (m_hSocket == INVALID_SOCKET) {
        WSASetLastError(WSAENOTSOCK);
        return SOCKET_ERROR;
    }
    m_bCountKnown = false;
    ssize_t n;
    do {
        n = ::recv(m_hSocket, pBuffer, static_cast<std::size_t>(nBufLen), nFlags | MSG_DONTWAIT);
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
        } else if (m_bPeerEndKnown && n > 0 && n < nBufLen) {
            // The last bytes before the peer's end, unless the read stopped at an urgent mark
            // (the stream goes on behind it): report the end now rather than after another look
            // at the socket.
            if (!sock::AtUrgentMark(m_hSocket)) {
                m_bAllRead = true;
                PostClose(0);
            }
        } else if (m_nBytesBeforeEnd > 0 && n > 0) {
            m_nBytesBeforeEnd -=
                std::min<std::uint32_t>(m_nBytesBeforeEnd, static_cast<std::uint32_t>(n));
            if (m_nBytesBeforeEnd == 0) {
                // The last byte counted before the peer's end: the end, unless the count stopped
                // at an urgent mark; then the next read that leaves nothing behind is the last.
                m_bPeerEndKnown = true;
                if (!sock::AtUrgentMark(m_hSocket)) {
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

int CAsyncSocket::Send(const void *pBuffer, int nBufLen, int nFlags)
{
    CSocketQueue::AssertInLoopThread();
    if (m_hSocket == INVALID_SOCKET) {
        WSASetLastError(WSAENOTSOCK);
        return SOCKET_ERROR;
    }
    ssize_t n;
    do {
        n = ::send(m_hSocket, pBuffer, static_cast<std::size_t>(nBufLen),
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
