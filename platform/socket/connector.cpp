#include "platform/socket/connector.h"

#include "platform/socket/async_socket.h"
#include "platform/socket/host_lookup.h"
#include "platform/socket/socket_queue.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/epoll.h>
#include <unistd.h>

namespace {

// The outcome of a connect that was under way: 0 when the connection was made, else the errno
// the attempt failed with. The pending error is read once the attempt has ended, and by then it
// may belong to a later event: a connection that was made and then reset (ECONNRESET), or closed
// and reset (EPIPE), reports that here (rnLateError), while an attempt that never got through
// reports ECONNREFUSED, ETIMEDOUT or an unreachable network. The connection counts as made then;
// the bytes that came before the reset are still there to read, and the reset follows them.
int ConnectOutcome(SOCKET hSocket, int &rnLateError)
{
    const int nError = sock::PendingErrno(hSocket);
    rnLateError = nError == ECONNRESET || nError == EPIPE ? WSAECONNRESET : 0;
    return rnLateError != 0 ? 0 : nError;
}

// The ports the system hands out for connects without a port of their own (Linux's
// ip_local_port_range), read once; only a port in it can be a self-connect's.
bool InConnectPortRange(std::uint16_t nPort)
{
    static const auto range = [] {
        std::pair<unsigned, unsigned> found{1, 65535};
        if (std::FILE *pFile = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
            unsigned nLow = 0, nHigh = 0;
            if (std::fscanf(pFile, "%u %u", &nLow, &nHigh) == 2 && nLow <= nHigh)
                found = {nLow, nHigh};
            std::fclose(pFile);
        }
        return found;
    }();
    return nPort >= range.first && nPort <= range.second;
}

// Undoes a connect under way or made, so that the descriptor may connect again.
void Disconnect(SOCKET hSocket)
{
    sockaddr unspecified = {};
    unspecified.sa_family = AF_UNSPEC;
    ::connect(hSocket, &unspecified, sizeof unspecified);
}

}  // namespace

CConnector::CConnector(CAsyncSocket &socket) : m_socket(socket) {}

CConnector::~CConnector() = default;

CConnector *CConnector::Find(std::uint64_t nSocketId)
{
    CAsyncSocket *pSocket = CSocketQueue::Instance().Lookup(nSocketId);
    return pSocket != nullptr ? pSocket->m_pConnector.get() : nullptr;
}

bool CConnector::Resolving() const
{
    return m_bResolving && m_socket.IsConnecting();
}

bool CConnector::Attempting() const
{
    return !m_bResolving && m_socket.IsConnecting();
}

void CConnector::Forget()
{
    m_connect = CSockAddr();
    m_bSelfConnect = false;
    m_bCheckRefused = false;
    m_bSkippedOtherFamily = false;
}

void CConnector::Start(const QString &strHost, std::uint16_t nPort)
{
    m_nPort = nPort;
    Forget();
    CSockAddr literal;
    if (CSockAddr::Parse(strHost, m_nPort, literal)) {
        StartAttempts({literal});
        return;
    }

    // A name: looked up first, on the resolver's own time; the attempts follow its answer. The
    // time-out bounds the lookup and the attempts together.
    m_bResolving = true;
    const std::uint64_t nSerial = ++m_nLookupSerial;
    const std::uint64_t nId = m_socket.m_nId;
    m_nLookupId =
        HostLookup::Start(strHost, CSocketQueue::Instance().Context(),
                          [nId, nSerial](int nError, const std::vector<CSockAddr> &addresses) {
                              CSocketQueue::Instance().RunBatch([&] {
                                  if (CConnector *pConnector = Find(nId))
                                      pConnector->LookupAnswered(nSerial, nError, addresses);
                              });
                          });
    StartTimer();
}

void CConnector::LookupAnswered(std::uint64_t nLookupSerial, int nError,
                                const std::vector<CSockAddr> &addresses)
{
    if (nLookupSerial != m_nLookupSerial || !Resolving())
        return;  // the answer to a lookup that was given up
    m_bResolving = false;
    if (nError != 0) {
        Finish(nError);
        return;
    }
    std::vector<CSockAddr> withPort = addresses;
    for (CSockAddr &address : withPort)
        address.SetPort(m_nPort);
    StartAttempts(withPort);
}

void CConnector::StartAttempts(const std::vector<CSockAddr> &addresses)
{
    // The addresses the socket can reach: those of its family, or of both for a socket open to
    // both, IPv6 and IPv4 taking turns, IPv6 first.
    const int nFamily = m_socket.m_nFamily;
    std::vector<CSockAddr> ipv6, ipv4;
    for (const CSockAddr &address : addresses) {
        if (address.IsIPv6() && nFamily == AF_INET6)
            ipv6.push_back(address);
        else if (address.IsIPv4() && (nFamily == AF_INET || m_socket.m_bBothFamilies))
            ipv4.push_back(address.AsFamily(nFamily));
        else
            m_bSkippedOtherFamily = true;
    }
    Q_ASSERT(m_attempts.empty());
    for (std::size_t i = 0; i < std::max(ipv6.size(), ipv4.size()); ++i) {
        if (i < ipv6.size())
            m_attempts.push_back({ipv6[i]});
        if (i < ipv4.size())
            m_attempts.push_back({ipv4[i]});
    }
    if (m_attempts.empty()) {
        if (!addresses.empty()) {
            m_connect = addresses.front();  // what there was to connect to
        }
        Finish(WSAEAFNOSUPPORT);
        return;
    }
    m_nNextAttempt = 0;
    StartNextAttempts();
}

void CConnector::StartNextAttempts()
{
    CSocketQueue &queue = CSocketQueue::Instance();
    queue.StopTimer(m_nStaggerTimer);
    m_nStaggerTimer = 0;
    while (m_nNextAttempt < m_attempts.size()) {
        const std::size_t nAttempt = m_nNextAttempt++;
        const Begun begun = BeginAttempt(nAttempt);
        if (begun == Begun::Connected)
            return;
        if (begun == Begun::UnderWay)
            break;  // the next one starts after the stagger, or when this one fails
    }
    const bool bUnderWay = std::any_of(
        m_attempts.begin(), m_attempts.begin() + static_cast<std::ptrdiff_t>(m_nNextAttempt),
        [](const Attempt &attempt) { return !attempt.bDone; });
    if (!bUnderWay) {
        // Every address failed: the one that failed last says why, with its own facts.
        const Attempt last = m_attempts[m_nLastFailed];
        m_connect = last.address;
        m_bSelfConnect = last.bSelfConnect;
        m_bCheckRefused = last.bCheckRefused;
        Finish(last.nError);
        return;
    }
    if (m_nNextAttempt < m_attempts.size()) {
        const std::uint64_t nId = m_socket.m_nId;
        m_nStaggerTimer = queue.StartTimer(kAttemptStaggerMs, [nId] {
            if (CConnector *pConnector = Find(nId)) {
                pConnector->m_nStaggerTimer = 0;
                pConnector->StartNextAttempts();
            }
        });
    }
}

CConnector::Begun CConnector::BeginAttempt(std::size_t nAttempt)
{
    Attempt &attempt = m_attempts[nAttempt];
    const CSockAddr address = attempt.address;
    m_connect = address;
    if (const int nRefused = m_socket.CheckConnectAddress(address)) {
        attempt.bCheckRefused = true;
        return FailAttempt(nAttempt, nRefused);
    }
    // The first attempt goes out on the socket's own handle, so that a connect to one address
    // costs no descriptor more; the others each get one of their own.
    const SOCKET hSocket = nAttempt == 0 ? m_socket.m_hSocket : OpenAttemptSocket();
    if (hSocket == INVALID_SOCKET)
        return FailAttempt(nAttempt, WSAGetLastError());
    attempt.hSocket = hSocket;
    int nResult = 0;
    for (int nTry = 0; nTry < 2; ++nTry) {
        nResult = ::connect(hSocket, address.Get(), address.Length());
        // After a failed attempt Linux answers the next connect once with ECONNABORTED, which
        // only clears the old state: the attempt proper is the following call.
        if (!(nResult != 0 && errno == ECONNABORTED))
            break;
    }
    CSockAddr known;
    if (nResult != 0 && errno == EINPROGRESS) {
        // On loopback the handshake has usually finished by the time connect() returns: a
        // socket that has a peer now is connected. Anything else (under way, or failed) is
        // left to the notifications.
        if (CSockAddr::PeerOf(hSocket, known))
            nResult = 0;
        else
            errno = EINPROGRESS;
    }
    if (nResult == 0) {
        if (!IsSelfConnect(hSocket, known)) {
            WinAttempt(nAttempt, 0, known);
            return Begun::Connected;
        }
        Disconnect(hSocket);  // the refusal in disguise (AttemptEnded tells more)
        m_attempts[nAttempt].bSelfConnect = true;
        return FailAttempt(nAttempt, WSAECONNREFUSED);
    }
    if (errno != EINPROGRESS)
        return FailAttempt(nAttempt, SocketErrorFromErrno(errno));
    if (nAttempt == 0) {
        m_bHandleAttempt = true;
        m_socket.UpdateNotifiers();
    } else {
        CSocketQueue &queue = CSocketQueue::Instance();
        attempt.nId = queue.RegisterAttempt(&m_socket, nAttempt);
        if (const int nError = queue.Watch(attempt.nId, hSocket, EPOLLOUT))
            return FailAttempt(nAttempt, nError);
    }
    StartTimer();
    return Begun::UnderWay;
}

SOCKET CConnector::OpenAttemptSocket() const
{
    // From the same address as the first attempt; the port comes with the connect.
    CSockAddr from;
    if (!m_socket.m_bound.IsEmpty() && !m_socket.m_bound.IsAny()) {
        from = m_socket.m_bound;
        from.SetPort(0);
    }
    bool bBothFamilies = m_socket.m_bBothFamilies;
    return sock::OpenSocket(m_socket.m_nFamily, SOCK_STREAM, bBothFamilies, from);
}

void CConnector::AttemptReady(std::size_t nAttempt, std::uint32_t nEvents)
{
    if (nAttempt >= m_attempts.size() || m_attempts[nAttempt].bDone ||
        !(nEvents & (EPOLLOUT | EPOLLERR | EPOLLHUP)))
        return;
    // The connect's own answer decides, never writability alone.
    int nLateError = 0;
    const int nError = ConnectOutcome(m_attempts[nAttempt].hSocket, nLateError);
    AttemptEnded(nAttempt, nError == 0 ? 0 : SocketErrorFromErrno(nError), nLateError);
}

CConnector::Begun CConnector::FailAttempt(std::size_t nAttempt, int nErrorCode)
{
    Attempt &attempt = m_attempts[nAttempt];
    attempt.nError = nErrorCode;
    attempt.bDone = true;
    m_nLastFailed = nAttempt;
    if (nAttempt != 0 && attempt.hSocket != INVALID_SOCKET) {
        if (attempt.nId != 0)
            CSocketQueue::Instance().Unregister(attempt.nId);
        ::close(attempt.hSocket);
    }
    attempt.hSocket = INVALID_SOCKET;  // the handle, for the first, stays the socket's
    attempt.nId = 0;
    return Begun::Failed;
}

void CConnector::AttemptEnded(std::size_t nAttempt, int nErrorCode, int nLateError)
{
    Attempt &attempt = m_attempts[nAttempt];
    attempt.bDone = true;
    m_connect = attempt.address;
    if (nErrorCode == 0 && IsSelfConnect(attempt.hSocket, CSockAddr())) {
        // Nothing listened there, and the system connected the socket to its own port: a refusal
        // in disguise, which would hold the port that the real server is to listen on. Undone at
        // once, as a refused attempt is.
        Disconnect(attempt.hSocket);
        attempt.bSelfConnect = true;
        nErrorCode = WSAECONNREFUSED;
    }
    if (nErrorCode == 0) {
        WinAttempt(nAttempt, nLateError, CSockAddr());
        return;
    }
    if (nAttempt == 0) {
        m_bHandleAttempt = false;
        m_socket.UpdateNotifiers();
    }
    FailAttempt(nAttempt, nErrorCode);
    // One failed: the next starts now rather than after the stagger.
    if (Attempting())
        StartNextAttempts();
}

void CConnector::WinAttempt(std::size_t nAttempt, int nLateError, const CSockAddr &peer)
{
    CSocketQueue &queue = CSocketQueue::Instance();
    const Attempt won = m_attempts[nAttempt];
    if (nAttempt != 0) {
        // The socket takes the winner's descriptor. Its own watch ends, the handle it had goes
        // (closing it ends that one's watch), and the handle's watch starts anew with the next
        // update.
        queue.Watch(won.nId, won.hSocket, 0);
        queue.Unregister(won.nId);
        m_attempts[nAttempt].hSocket = INVALID_SOCKET;
        m_attempts[nAttempt].nId = 0;
        ::close(m_socket.m_hSocket);
        queue.HandleReplaced(m_socket.m_nId);
        m_socket.m_hSocket = won.hSocket;
    }
    m_bHandleAttempt = false;
    m_connect = won.address;
    m_socket.m_peer = peer;  // none: read when asked
    Finish(0, nLateError);
}

void CConnector::EndAttempts(bool bKeepHandle)
{
    CSocketQueue &queue = CSocketQueue::Instance();
    queue.StopTimer(m_nStaggerTimer);
    m_nStaggerTimer = 0;
    for (std::size_t i = 1; i < m_attempts.size(); ++i) {
        Attempt &attempt = m_attempts[i];
        if (attempt.hSocket == INVALID_SOCKET)
            continue;
        queue.Unregister(attempt.nId);
        ::close(attempt.hSocket);
    }
    m_attempts.clear();
    m_nNextAttempt = 0;
    if (m_bHandleAttempt) {
        m_bHandleAttempt = false;
        // Given up, so that the socket may connect again later. A handle that is to be closed is
        // left as it is: the close abandons a handshake under way, and ends one that has just
        // completed in order, as a client that closes a fresh connection does.
        if (m_socket.m_hSocket != INVALID_SOCKET && bKeepHandle) {
            Disconnect(m_socket.m_hSocket);
            m_socket.UpdateNotifiers();
        }
    }
}

void CConnector::Finish(int nErrorCode, int nLateError)
{
    if (Resolving())
        HostLookup::Cancel(m_nLookupId);
    m_bResolving = false;
    CSocketQueue::Instance().StopTimer(m_nTimer);
    m_nTimer = 0;
    EndAttempts(true);
    m_socket.ConnectEnded(nErrorCode, nLateError);
}

void CConnector::Fail(int nErrorCode)
{
    Finish(nErrorCode);
}

void CConnector::Abandon()
{
    CSocketQueue::Instance().StopTimer(m_nTimer);
    m_nTimer = 0;
    EndAttempts(false);
    if (Resolving())
        HostLookup::Cancel(m_nLookupId);
    m_bResolving = false;
}

bool CConnector::IsSelfConnect(SOCKET hSocket, const CSockAddr &knownPeer) const
{
    // Only a connect to the socket's own address and port can be a self-connect: to the address
    // it was bound to, and to the port it was bound to or to one that the system hands out for
    // connects. Any other connect costs no look at the socket.
    const CSockAddr &bound = m_socket.m_bound;
    const std::uint16_t nPort = m_connect.Port();
    if (!bound.IsEmpty() && !bound.IsAny() && !bound.SameAddress(m_connect))
        return false;
    if (bound.Port() != 0 ? nPort != bound.Port() : !InConnectPortRange(nPort))
        return false;
    CSockAddr local, peer = knownPeer;
    if (!CSockAddr::LocalOf(hSocket, local))
        return false;
    if (peer.IsEmpty() && !CSockAddr::PeerOf(hSocket, peer))
        return false;
    return local == peer;
}

void CConnector::StartTimer()
{
    if (m_nTimer != 0)
        return;  // one time-out for the lookup and every attempt
    const std::uint64_t nId = m_socket.m_nId;
    m_nTimer = CSocketQueue::Instance().StartTimer(TimeoutMs(), [nId] {
        if (CConnector *pConnector = Find(nId))
            pConnector->TimedOut();
    });
}

void CConnector::TimedOut()
{
    m_nTimer = 0;
    if (Resolving()) {
        Finish(WSATRY_AGAIN);
        return;
    }
    if (!Attempting())
        return;
    // The address that was tried last is the one that did not answer.
    for (const Attempt &attempt : m_attempts) {
        if (!attempt.bDone && attempt.hSocket != INVALID_SOCKET) {
            m_connect = attempt.address;
        }
    }
    Finish(WSAETIMEDOUT);
}
