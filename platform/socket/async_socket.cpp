#include "platform/socket/async_socket.h"

#include "platform/socket/socket_queue.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

CAsyncSocket::CAsyncSocket() = default;

CAsyncSocket::~CAsyncSocket()
{
    CAsyncSocket::Close();
}

bool CAsyncSocket::Create(std::uint32_t nSocketPort, int nSocketType, long lEvent,
                          const QString &strSocketAddress)
{
    CSocketQueue::AssertInLoopThread();
    // What the last connect was told is no longer true of this socket, made or not.
    if (m_pConnector)
        m_pConnector->Forget();
    const auto nPort = static_cast<std::uint16_t>(nSocketPort);
    CSockAddr address;
    const bool bEvery = strSocketAddress.isEmpty();
    if ((!bEvery && !CSockAddr::Parse(strSocketAddress, nPort, address)) ||
        m_hSocket != INVALID_SOCKET) {
        WSASetLastError(WSAEINVAL);
        return false;
    }
    // Every address of both families: an IPv6 socket that takes IPv4 too, or an IPv4 one where
    // the system has no IPv6; bound to the port, or not at all for port 0 (each connect then goes
    // out from the address the system chooses for it).
    const auto every = [nPort](int nFamily) {
        return nPort != 0 ? CSockAddr::Any(nFamily, nPort) : CSockAddr();
    };
    int nFamily = bEvery ? AF_INET6 : address.Family();
    CSockAddr bound = bEvery ? every(AF_INET6) : address;
    bool bBothFamilies = bEvery;
    SOCKET hSocket = sock::OpenSocket(nFamily, nSocketType, bBothFamilies, bound);
    if (hSocket == INVALID_SOCKET && bEvery && WSAGetLastError() == WSAEAFNOSUPPORT) {
        nFamily = AF_INET;
        bound = every(AF_INET);
        bBothFamilies = false;
        hSocket = sock::OpenSocket(nFamily, nSocketType, bBothFamilies, bound);
    }
    if (hSocket == INVALID_SOCKET || !SetHandle(hSocket, State::Unconnected))
        return false;
    m_nFamily = nFamily;
    m_bBothFamilies = bBothFamilies;
    m_bound = bound;
    AsyncSelect(lEvent);
    return true;
}

// Takes hSocket as the handle, in state, registered with the queue and with the notifications
// armed as for a new connection. False, with the error and hSocket closed, when the queue cannot
// watch it.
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
    if (m_pConnector)
        m_pConnector->Forget();
    m_bBothFamilies = false;
    m_bound = CSockAddr();
    return true;
}

void CAsyncSocket::Close()
{
    CSocketQueue::AssertInLoopThread();
    if (m_hSocket == INVALID_SOCKET)
        return;
    const SOCKET hSocket = m_hSocket;
    const bool bAllRead = m_bAllRead;
    m_bCountKnown = false;
    m_nBytesBeforeEnd = 0;
    m_bPeerEndKnown = false;
    m_bAllRead = false;
    m_bBulk = false;
    CSocketQueue &queue = CSocketQueue::Instance();
    queue.StopTimer(m_nAcceptTimer);
    m_nAcceptTimer = 0;
    if (m_pConnector)
        m_pConnector->Abandon();  // the handle is closed next
    queue.Unregister(m_nId);
    m_nId = 0;
    m_hSocket = INVALID_SOCKET;
    m_state = State::Closed;
    m_lEvent = 0;
    m_peer = CSockAddr();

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

bool CAsyncSocket::SetSockOpt(int nOptionName, const void *pValue, int nOptionLen, int nLevel)
{
    CSocketQueue::AssertInLoopThread();
    if (::setsockopt(m_hSocket, nLevel, nOptionName, pValue, static_cast<socklen_t>(nOptionLen)) !=
        0) {
        SetLastErrorFromErrno();
        return false;
    }
    return true;
}

bool CAsyncSocket::GetPeerAddress(CSockAddr &rAddress)
{
    CSocketQueue::AssertInLoopThread();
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
    CSocketQueue::AssertInLoopThread();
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

bool CAsyncSocket::Connect(const QString &strHostAddress, std::uint32_t nHostPort)
{
    CSocketQueue::AssertInLoopThread();
    if (m_hSocket == INVALID_SOCKET) {
        WSASetLastError(WSAENOTSOCK);
        return false;
    }
    if (m_state == State::Connected || m_state == State::Listening) {
        WSASetLastError(WSAEISCONN);
        return false;
    }
    if (IsConnecting()) {
        WSASetLastError(WSAEALREADY);
        return false;
    }
    if (!m_pConnector)
        m_pConnector = std::make_unique<CConnector>(*this);
    m_state = State::Connecting;
    m_pConnector->Start(strHostAddress, static_cast<std::uint16_t>(nHostPort));
    return true;
}

// The connect has ended (CConnector): 0, connected (nLateError: a reset that the reading of its
// outcome took, which the close tells), or its error. Sets the state, the watch and the connect
// notification.
void CAsyncSocket::ConnectEnded(int nErrorCode, int nLateError)
{
    if (nErrorCode != 0) {
        m_state = State::Unconnected;
        UpdateNotifiers();
        Post(FD_CONNECT, nErrorCode);
        return;
    }
    m_state = State::Connected;
    m_bReadArmed = true;
    m_bWriteArmed = false;
    m_bCloseSent = false;
    m_nLateError = 0;
    UpdateNotifiers();
    Post(FD_CONNECT, 0);
    Post(FD_WRITE, 0);  // a connected socket reports once that it can write
    if (m_state == State::Connected)
        m_nLateError = nLateError;
}

bool CAsyncSocket::GetConnectName(QString &rAddress, std::uint32_t &rPort) const
{
    if (!m_pConnector || m_pConnector->Address().IsEmpty())
        return false;
    rAddress = m_pConnector->Address().AddressText();
    rPort = m_pConnector->Address().Port();
    return true;
}

int CAsyncSocket::CheckConnectAddress(const CSockAddr &)
{
    return 0;
}

void CAsyncSocket::OnReceive(int) {}
void CAsyncSocket::OnSend(int) {}
void CAsyncSocket::OnOutOfBandData(int) {}
void CAsyncSocket::OnAccept(int) {}
void CAsyncSocket::OnConnect(int) {}
void CAsyncSocket::OnClose(int) {}
