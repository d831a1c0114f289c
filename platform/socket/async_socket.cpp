#include "platform/socket/async_socket.h"

#include "platform/socket/host_lookup.h"
#include "platform/socket/socket_queue.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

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
        SetLastErrorFromErrno();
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
    // What the last connect was told is no longer true of this socket, made or not.
    m_connect = CSockAddr();
    m_bMetItself = false;
    m_bCheckRefused = false;
    m_bSkippedOtherFamily = false;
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
        SetLastErrorFromErrno();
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
    m_connect = CSockAddr();
    m_bMetItself = false;
    m_bCheckRefused = false;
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
    EndAttempts(false);  // the handle is closed or handed on next
    if (m_state == State::Resolving)
        HostLookup::Cancel(m_nLookupId);
    CSocketQueue::Instance().Unregister(m_nId);
    m_nId = 0;
    m_hSocket = INVALID_SOCKET;
    m_state = State::Closed;
    m_lEvent = 0;
    m_peer = CSockAddr();
}

void CAsyncSocket::StopTimers()
{
    CSocketQueue &queue = CSocketQueue::Instance();
    queue.StopTimer(m_nConnectTimer);
    queue.StopTimer(m_nAcceptTimer);
    m_nConnectTimer = m_nAcceptTimer = 0;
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

bool CAsyncSocket::SetSockOpt(int nOptionName, const void *lpOptionValue, int nOptionLen,
                              int nLevel)
{
    if (::setsockopt(m_hSocket, nLevel, nOptionName, lpOptionValue,
                     static_cast<socklen_t>(nOptionLen)) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

bool CAsyncSocket::GetPeerAddress(CSockAddr &rAddress)
{
    if (!m_peer.IsEmpty()) {
        rAddress = m_peer;
        return true;
    }
    if (!CSockAddr::PeerOf(m_hSocket, rAddress)) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

bool CAsyncSocket::GetSockAddress(CSockAddr &rAddress)
{
    if (!CSockAddr::LocalOf(m_hSocket, rAddress)) {
        SetLastErrorFromErrno();
        return false;
    }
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

void CAsyncSocket::OnReceive(int) {}
void CAsyncSocket::OnSend(int) {}
void CAsyncSocket::OnOutOfBandData(int) {}
void CAsyncSocket::OnAccept(int) {}
void CAsyncSocket::OnConnect(int) {}
void CAsyncSocket::OnClose(int) {}
