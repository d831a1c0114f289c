#include "net/listen_socket.h"

#include "net/client_socket.h"
#include "net/connection_log.h"
#include "net/connection_table.h"
#include "platform/socket/host_addresses.h"
#include "platform/socket/local_time.h"
#include "platform/socket/socket_queue.h"

#include <vector>

namespace {

// "1 connection", "3 connections".
QString ConnectionCount(std::uint32_t nCount)
{
    return nCount == 1 ? QStringLiteral("1 connection")
                       : QStringLiteral("%1 connections").arg(nCount);
}

}  // namespace

CListenSocket::CListenSocket() : m_meter([this] { Changed(); }) {}

CListenSocket::~CListenSocket()
{
    CSocketQueue::Instance().StopTimer(m_nSweepTimer);
    // The pairs close with the listener; the table is the window's to empty, and whoever owns
    // the listener may be ending too: a pair that closes tells neither (its last rate of 0, its
    // row's state). The base closes the listening socket if it is still open.
    m_pTable = nullptr;
    m_onChange = nullptr;
    for (auto &[pKey, pPair] : m_pairs)
        pPair->Close();
    m_pairs.clear();
}

void CListenSocket::Configure(CListCtrl *pTable, QString strClientInterface,
                              std::uint32_t nListenPort, QString strTargetHost,
                              std::uint32_t nTargetPort, QString strForwardingInterface)
{
    CSocketQueue::AssertInLoopThread();
    Q_ASSERT(pTable != nullptr);
    m_pTable = pTable;
    m_strClientInterface = std::move(strClientInterface);
    m_nListenPort = nListenPort;
    m_strTargetHost = std::move(strTargetHost);
    m_nTargetPort = nTargetPort;
    m_strForwardingInterface = std::move(strForwardingInterface);
}

std::unique_ptr<CClientSocket> CListenSocket::NewClientSocket()
{
    return std::make_unique<CClientSocket>();
}

void CListenSocket::OnAccept(int)
{
    Q_ASSERT(m_pTable != nullptr);
    // The error code is not examined: a waiting connection is accepted in any case. Clients that
    // arrived together are taken together, a few at most, so that a burst costs fewer turns of
    // the loop and the others wait no longer than a turn. The connection goes straight to its
    // client socket, with all six notifications and what the accept told of its peer; one that
    // is turned away leaves the socket for the next.
    const QString strTime = ConnectionTable::FormatTime(LocalTimeNow());
    std::unique_ptr<CClientSocket> pNew;
    for (int i = 0; i < kAcceptsPerTurn; ++i) {
        if (pNew == nullptr)
            pNew = NewClientSocket();
        if (Accept(*pNew)) {
            TakeClient(std::move(pNew), strTime);
        } else if (GetLastError() != WSAECONNREFUSED) {
            break;  // nothing more to accept, or no descriptor (the layer asks again later)
        }
    }
}

bool CListenSocket::AdmitConnection(const CSockAddr &peer)
{
    if (!m_allowList.Allows(peer)) {
        ++m_nRefused;
        m_refusalLog.Refused(peer);
        Changed();
        return false;
    }
    QString strWhy;
    if (m_options.nMaxConnections > 0 && m_pairs.size() >= m_options.nMaxConnections)
        strWhy = QStringLiteral("over the limit of %1 at once")
                     .arg(ConnectionCount(m_options.nMaxConnections));
    else if (m_options.nMaxPerClient > 0 &&
             m_perClient.value(peer.AddressText()) >= m_options.nMaxPerClient)
        strWhy = QStringLiteral("over the limit of %1 from one address")
                     .arg(ConnectionCount(m_options.nMaxPerClient));
    else
        return true;
    ++m_nOverLimit;
    m_refusalLog.Refused(peer, strWhy);
    Changed();
    return false;
}

void CListenSocket::SetOptions(const CForwardOptions &options)
{
    CSocketQueue::AssertInLoopThread();
    m_options = options;
}

void CListenSocket::Uncount(CClientSocket &pair)
{
    if (m_options.nMaxPerClient == 0)
        return;
    QString strAddress;
    std::uint32_t nPort = 0;
    if (!pair.GetPeerName(strAddress, nPort))
        return;
    const auto found = m_perClient.find(strAddress);
    if (found != m_perClient.end() && --found.value() == 0)
        m_perClient.erase(found);
}

void CListenSocket::SetAllowList(CAllowList allowList)
{
    CSocketQueue::AssertInLoopThread();
    m_allowList = std::move(allowList);
}

void CListenSocket::TakeClient(std::unique_ptr<CClientSocket> pNew, const QString &strTime)
{
    // A socket that gets no further than this is deleted here: no handler of it has run.
    QString strAddress;
    std::uint32_t nPort = 0;
    if (!pNew->GetPeerName(strAddress, nPort))
        return;  // no name to register the connection under

    CConnectionEntry entry;
    entry.Set(strAddress, nPort, pNew.get());
    RemoveByKey(entry.m_strKey);
    CClientSocket *pClient = pNew.get();
    m_pairs.emplace(pClient, std::move(pNew));
    if (m_options.nMaxPerClient > 0)
        ++m_perClient[strAddress];
    Changed();
    Register(entry);
    ConnectionTable::AddRow(*m_pTable, strAddress, QString::asprintf("%d", static_cast<int>(nPort)),
                            strTime, pClient);
    Q_ASSERT(ConnectionTable::FindRow(*m_pTable, pClient) == 0);  // one row per registered pair
    qCInfo(lcConnections).noquote()
        << EndpointText(strAddress, nPort) + QStringLiteral(" accepted");
    if (m_nSweepTimer == 0)
        m_nSweepTimer = CSocketQueue::Instance().StartTimer(s_keepAliveSweepMs.Get(),
                                                            [this] { SweepKeepAlive(); });
    // Starts the attempt and returns: the pair writes its row's status when it ends.
    pClient->ConnectTarget(m_strTargetHost, m_nTargetPort, this);
}

bool CListenSocket::WouldLoop(const CSockAddr &address)
{
    if (m_nBoundPort == 0) {
        // The port listened on: the form's, or the one the system chose for port 0.
        CSockAddr bound;
        m_nBoundPort = static_cast<std::uint16_t>(m_nListenPort);
        if (m_nBoundPort == 0 && GetSockAddress(bound))
            m_nBoundPort = bound.Port();
    }
    return WouldLoopTo(address, m_strClientInterface, m_nBoundPort, m_strForwardingInterface);
}

bool CListenSocket::WouldLoopTo(const CSockAddr &target, const QString &strInterface,
                                std::uint32_t nListenPort, const QString &strForwardingInterface)
{
    const auto nPort = static_cast<std::uint16_t>(nListenPort);
    if (nPort == 0 || target.Port() != nPort)
        return false;
    CSockAddr to = target;
    if (to.IsAny()) {
        // The system takes a connection to 0.0.0.0 or :: to the address that the socket is
        // bound to, or to loopback where it is bound to none.
        CSockAddr from;
        if (!CSockAddr::Parse(strForwardingInterface, nPort, from) || from.IsAny() ||
            from.Family() != to.Family())
            CSockAddr::Parse(to.IsIPv4() ? QStringLiteral("127.0.0.1") : QStringLiteral("::1"),
                             nPort, from);
        to = from;
    }
    if (strInterface.isEmpty()) {
        // Every interface: a connection to any of the host's own addresses arrives here.
        if (to.IsLoopback())
            return true;
        for (const InterfaceAddress &local : InterfaceAddresses()) {
            CSockAddr address;
            if (CSockAddr::Parse(local.strAddress, nPort, address) && address.SameAddress(to))
                return true;
        }
        return false;
    }
    CSockAddr listening;
    return CSockAddr::Parse(strInterface, nPort, listening) && listening.SameAddress(to);
}

void CListenSocket::SweepKeepAlive()
{
    m_nSweepTimer = 0;
    // A pair's target connection gets its probes at the first look after it connected, at most
    // one sweep later; the many pairs that end sooner never pay the system calls for them.
    for (auto &[pKey, pPair] : m_pairs)
        pPair->KeepTargetAlive();
    if (!m_pairs.empty())
        m_nSweepTimer = CSocketQueue::Instance().StartTimer(s_keepAliveSweepMs.Get(),
                                                            [this] { SweepKeepAlive(); });
}

void CListenSocket::RemoveByKey(QString strKey)
{
    CSocketQueue::AssertInLoopThread();
    const auto found = m_byKey.constFind(strKey);
    if (found != m_byKey.constEnd())
        EndPair(found.value()->m_pClientSocket);
}

void CListenSocket::RemoveBySocket(CClientSocket *pSocket)
{
    CSocketQueue::AssertInLoopThread();
    if (FindEntry(pSocket) != m_listConnections.end())
        EndPair(pSocket);
}

std::optional<CPairFacts> CListenSocket::RegisteredPairFacts(const CClientSocket *pSocket)
{
    CSocketQueue::AssertInLoopThread();
    const auto it = FindEntry(pSocket);
    if (it == m_listConnections.end())
        return std::nullopt;
    return it->m_pClientSocket->Facts();
}

CListenSocket::Entry CListenSocket::FindEntry(const CClientSocket *pSocket)
{
    const auto found = m_bySocket.find(pSocket);
    return found == m_bySocket.end() ? m_listConnections.end() : found->second;
}

void CListenSocket::Register(const CConnectionEntry &entry)
{
    Q_ASSERT(!m_byKey.contains(entry.m_strKey));          // keys are unique
    Q_ASSERT(m_pairs.count(entry.m_pClientSocket) == 1);  // a registered pair is owned here
    const auto it = m_listConnections.insert(m_listConnections.end(), entry);
    m_byKey.insert(entry.m_strKey, it);
    m_bySocket.emplace(entry.m_pClientSocket, it);
}

void CListenSocket::Unregister(Entry it)
{
    m_byKey.remove(it->m_strKey);
    m_bySocket.erase(it->m_pClientSocket);
    m_listConnections.erase(it);
}

void CListenSocket::ClientEnded(CClientSocket *pSocket)
{
    const auto it = FindEntry(pSocket);
    if (it == m_listConnections.end())
        return;
    if (m_pTable != nullptr)
        ConnectionTable::RemoveRow(*m_pTable, pSocket);
    Unregister(it);
}

void CListenSocket::EndPair(CClientSocket *pSocket)
{
    CSocketQueue::AssertInLoopThread();
    const auto owned = m_pairs.find(pSocket);
    if (owned == m_pairs.end())
        return;
    const auto it = FindEntry(pSocket);
    if (it != m_listConnections.end()) {
        if (m_pTable != nullptr)
            ConnectionTable::RemoveRow(*m_pTable, pSocket);
        Unregister(it);
    }
    std::unique_ptr<CClientSocket> pPair = std::move(owned->second);
    m_pairs.erase(owned);
    Uncount(*pPair);
    Changed();
    pPair->Close();
    // Deleted now from a command; from a handler (its own, maybe), once the handlers have run.
    CSocketQueue::Instance().DeleteLater(std::move(pPair));
}

void CListenSocket::RemoveAll()
{
    CSocketQueue::AssertInLoopThread();
    // Every pair at once; the rows go together at the end rather than one search each.
    m_listConnections.clear();
    m_byKey.clear();
    m_bySocket.clear();
    std::vector<std::unique_ptr<CClientSocket>> pairs;
    pairs.reserve(m_pairs.size());
    for (auto &[pKey, pPair] : m_pairs)
        pairs.push_back(std::move(pPair));
    m_pairs.clear();
    m_perClient.clear();
    for (std::unique_ptr<CClientSocket> &pPair : pairs) {
        pPair->Close();
        CSocketQueue::Instance().DeleteLater(std::move(pPair));
    }
    if (m_pTable != nullptr)
        ConnectionTable::RemoveAll(*m_pTable);
}
