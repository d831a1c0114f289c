#include "net/client_socket.h"

#include "net/keep_alive.h"
#include "net/listen_socket.h"

CClientSocket::CClientSocket()
{
    SetPartner(&m_targetSocket);
}

// Destroying m_targetSocket closes the target connection; the base then closes the client's.
CClientSocket::~CClientSocket() = default;

bool CClientSocket::ConnectTarget(QString strHost, std::uint32_t nPort, CListenSocket *pListener)
{
    m_pListener = pListener;
    m_strHost = std::move(strHost);
    m_nPort = nPort;
    // A failed create leaves the target socket without a handle, and the connect below fails.
    if (m_targetSocket.Create(0, SOCK_STREAM, FD_ALL_EVENTS, pListener->m_strForwardingInterface))
        EnableKeepAlive(m_targetSocket);
    m_targetSocket.SetOwner(this, pListener->m_pTable);
    return ConnectToTarget();
}

bool CClientSocket::ReconnectTarget()
{
    return ConnectToTarget();
}

bool CClientSocket::ConnectToTarget()
{
    if (m_pListener->IsListenAddress(m_strHost, m_nPort)) {
        // The target leads back here: each connection would come back as a new client and
        // connect again, until no descriptor is left.
        WSASetLastError(WSAECONNREFUSED);
        return false;
    }
    return m_targetSocket.Connect(m_strHost, m_nPort);
}

void CClientSocket::DisconnectTarget()
{
    m_targetSocket.Close();
}

void CClientSocket::OnClose(int)
{
    if (m_pListener == nullptr)
        return;
    m_pListener->ClientClosed(this);
    // This object may have been deleted: nothing of it may be touched from here on.
}

void CClientSocket::TargetDrained()
{
    if (m_pListener != nullptr)
        m_pListener->EndDrained(this);
}
