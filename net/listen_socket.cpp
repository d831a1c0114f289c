#include "net/listen_socket.h"

#include "net/client_socket.h"
#include "net/connection_table.h"
#include "platform/local_time.h"

#include <algorithm>

CListenSocket::CListenSocket() = default;

// Every pair ends with the listener; the base closes the listening socket if it is still open.
CListenSocket::~CListenSocket()
{
    DeleteAllPairs();
}

void CListenSocket::DeleteAllPairs()
{
    for (auto it = m_listConnections.rbegin(); it != m_listConnections.rend(); ++it) {
        it->m_pClientSocket->Close();
        delete it->m_pClientSocket;
    }
    m_listConnections.clear();
    for (CClientSocket *pSocket : m_listDraining)
        delete pSocket;
    m_listDraining.clear();
}

void CListenSocket::RemoveAll()
{
    DeleteAllPairs();
    if (m_pTable)
        ConnectionTable::RemoveAll(*m_pTable);
}

void CListenSocket::Configure(CListCtrl *pTable, QString strClientInterface,
                              std::uint32_t nListenPort, QString strTargetHost,
                              std::uint32_t nTargetPort, QString strForwardingInterface)
{
    m_pTable = pTable;
    m_strClientInterface = std::move(strClientInterface);
    m_nListenPort = nListenPort;
    m_strTargetHost = std::move(strTargetHost);
    m_nTargetPort = nTargetPort;
    m_strForwardingInterface = std::move(strForwardingInterface);
}

CClientSocket *CListenSocket::NewClientSocket()
{
    return new CClientSocket;
}

void CListenSocket::OnAccept(int)
{
    // The error code is not examined: a waiting connection is accepted in any case.
    const QString strTime = ConnectionTable::FormatTime(LocalTimeNow());

    // The connection goes straight to its client socket, with all six notifications and what
    // the accept told of its peer.
    CClientSocket *pClient = NewClientSocket();
    if (!Accept(*pClient)) {
        // Nothing to accept after all, or no descriptor for it (then the socket layer asks
        // again after a pause): no connection, no row.
        delete pClient;
        return;
    }

    QString strAddress;
    std::uint32_t nPort = 0;
    if (!pClient->GetPeerName(strAddress, nPort)) {
        // No name to register the connection under: nothing refers to this socket.
        delete pClient;
        return;
    }

    CConnectionEntry entry;
    entry.Set(strAddress, nPort, pClient);
    RemoveByKey(entry.m_strKey);
    m_listConnections.push_back(entry);

    ConnectionTable::AddRow(*m_pTable, strAddress, QString::asprintf("%d", static_cast<int>(nPort)),
                            strTime, pClient);
    // Waits for the target; every other notification is held until this handler returns, so
    // the new row is still row 0 afterwards.
    const bool bConnected = pClient->ConnectTarget(m_strTargetHost, m_nTargetPort, this);
    Q_ASSERT(ConnectionTable::FindRow(*m_pTable, pClient) == 0);
    ConnectionTable::SetStatus(*m_pTable, 0,
                               bConnected ? ConnectionTable::kStatusConnected
                                          : ConnectionTable::kStatusFailed);
}

bool CListenSocket::IsListenAddress(const QString &strHost, std::uint32_t nPort)
{
    std::uint32_t nListenPort = m_nListenPort & 0xFFFF;
    QString strBound;
    if (nListenPort == 0 && !GetSockName(strBound, nListenPort))
        return false;  // a port the system chose, and no socket to tell it
    return LeadsTo(strHost, nPort, m_strClientInterface, nListenPort);
}

bool CListenSocket::LeadsTo(const QString &strHost, std::uint32_t nPort,
                            const QString &strInterface, std::uint32_t nListenPort)
{
    // The port first: it costs nothing, and a host name is looked up only when it matches.
    return (nListenPort & 0xFFFF) != 0 && (nPort & 0xFFFF) == (nListenPort & 0xFFFF) &&
           CAsyncSocket::ResolveHostAddress(strHost) == strInterface;
}

void CListenSocket::RemoveByKey(QString strKey)
{
    const auto it =
        std::find_if(m_listConnections.begin(), m_listConnections.end(),
                     [&strKey](const CConnectionEntry &e) { return e.m_strKey == strKey; });
    if (it != m_listConnections.end())
        Remove(it);
}

std::list<CConnectionEntry>::iterator CListenSocket::FindEntry(const CClientSocket *pSocket)
{
    return std::find_if(
        m_listConnections.begin(), m_listConnections.end(),
        [pSocket](const CConnectionEntry &e) { return e.m_pClientSocket == pSocket; });
}

void CListenSocket::RemoveBySocket(CClientSocket *pSocket)
{
    const auto it = FindEntry(pSocket);
    if (it != m_listConnections.end())
        Remove(it);
}

void CListenSocket::ClientClosed(CClientSocket *pSocket)
{
    const auto it = FindEntry(pSocket);
    if (it == m_listConnections.end())
        return;
    if (pSocket->m_targetSocket.PendingCount() == 0) {
        Remove(it);
        return;
    }
    if (m_pTable)
        ConnectionTable::RemoveRow(*m_pTable, pSocket);
    pSocket->Close();
    m_listConnections.erase(it);
    m_listDraining.push_back(pSocket);
}

void CListenSocket::EndDrained(CClientSocket *pSocket)
{
    const auto it = std::find(m_listDraining.begin(), m_listDraining.end(), pSocket);
    if (it == m_listDraining.end())
        return;
    m_listDraining.erase(it);
    delete pSocket;  // its target socket closes in order, after the bytes it has taken
}

void CListenSocket::Remove(std::list<CConnectionEntry>::iterator it)
{
    CClientSocket *pSocket = it->m_pClientSocket;
    if (m_pTable)
        ConnectionTable::RemoveRow(*m_pTable, pSocket);
    pSocket->Close();
    delete pSocket;
    m_listConnections.erase(it);
}
