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
    m_byKey.clear();
    m_bySocket.clear();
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
    Register(entry);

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
    return LeadsTo(strHost, nPort, m_strClientInterface, nListenPort, m_strForwardingInterface);
}

bool CListenSocket::LeadsTo(const QString &strHost, std::uint32_t nPort,
                            const QString &strInterface, std::uint32_t nListenPort,
                            const QString &strForwardingInterface)
{
    // The port first: it costs nothing, and a host name is looked up only when it matches.
    if ((nListenPort & 0xFFFF) == 0 || (nPort & 0xFFFF) != (nListenPort & 0xFFFF))
        return false;
    QString strAddress = CAsyncSocket::ResolveHostAddress(strHost);
    // The system takes a connection to 0.0.0.0 to the address that the socket is bound to.
    if (strAddress == QLatin1String("0.0.0.0"))
        strAddress = strForwardingInterface;
    return !strAddress.isEmpty() && strAddress == strInterface;
}

void CListenSocket::RemoveByKey(QString strKey)
{
    const auto found = m_byKey.constFind(strKey);
    if (found != m_byKey.constEnd())
        Remove(found.value());
}

std::list<CConnectionEntry>::iterator CListenSocket::FindEntry(const CClientSocket *pSocket)
{
    const auto found = m_bySocket.find(pSocket);
    return found == m_bySocket.end() ? m_listConnections.end() : found->second;
}

void CListenSocket::Register(const CConnectionEntry &entry)
{
    const auto it = m_listConnections.insert(m_listConnections.end(), entry);
    m_byKey.insert(entry.m_strKey, it);
    m_bySocket.emplace(entry.m_pClientSocket, it);
}

void CListenSocket::Unregister(std::list<CConnectionEntry>::iterator it)
{
    m_byKey.remove(it->m_strKey);
    m_bySocket.erase(it->m_pClientSocket);
    m_listConnections.erase(it);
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
    Unregister(it);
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
    Unregister(it);
}
