#include "net/client_socket.h"

#include "net/connection_log.h"
#include "net/connection_table.h"
#include "net/keep_alive.h"
#include "net/listen_socket.h"
#include "net/proxy_header.h"
#include "net/traffic_meter.h"
#include "platform/socket/local_time.h"
#include "platform/socket/socket_queue.h"

namespace {
// A finishing pair is looked at this many times per bound: it ends between one bound and
// one look more after the last byte moved.
constexpr int kFinishingChecks = 8;
}  // namespace

CClientSocket::CClientSocket() : CRelaySocket(Outlet::Open)
{
    SetPartner(&m_targetSocket);
    m_targetSocket.SetOwner(this);
}

// Destroying m_targetSocket closes the target connection; the base then closes the client's.
CClientSocket::~CClientSocket()
{
    StopFinishingBound();
}

void CClientSocket::ConnectTarget(QString strHost, std::uint32_t nPort, CListenSocket *pListener)
{
    CSocketQueue::AssertInLoopThread();
    m_pListener = pListener;
    m_strHost = std::move(strHost);
    m_nPort = nPort;
    // What each end writes counts as the traffic of its way.
    SetMeter(&pListener->Meter(), CTrafficMeter::kToClient);
    m_targetSocket.SetMeter(&pListener->Meter(), CTrafficMeter::kToTarget);
    // Each way is held to the rate where reads are made: at the client for what goes to the
    // target, at the target for what comes back.
    if (const std::uint64_t nRate = pListener->Options().nRate; nRate > 0) {
        LimitRate(nRate);
        m_targetSocket.LimitRate(nRate);
    }
    StartAttempt();
}

bool CClientSocket::ReconnectTarget()
{
    CSocketQueue::AssertInLoopThread();
    if (m_state != State::Failed)
        return false;
    StartAttempt();
    return true;
}

void CClientSocket::StartAttempt()
{
    Q_ASSERT(m_pListener != nullptr);
    SetState(State::Connecting);
    m_targetSocket.HoldOutlet();
    m_bTargetSocketNotMade = false;
    if (m_targetSocket.GetSocketHandle() == INVALID_SOCKET) {
        if (!m_targetSocket.Create(TargetSocketPort(), SOCK_STREAM, FD_ALL_EVENTS,
                                   m_pListener->ForwardingInterface())) {
            m_bTargetSocketNotMade = true;
            TargetAttemptEnded(GetLastError());  // the system's own reason
            return;
        }
        m_bTargetKeepAlive = false;  // a new socket: the listener's next look turns it on
    }
    if (!m_targetSocket.Connect(m_strHost, m_nPort))
        TargetAttemptEnded(GetLastError());
}

void CClientSocket::TargetAttemptEnded(int nErrorCode)
{
    if (m_targetSocket.GetOutlet() != Outlet::Held)
        return;  // no attempt is under way: it was ended meanwhile
    if (nErrorCode == 0) {
        // What the client sent meanwhile goes now, after the PROXY header where there is one.
        m_targetSocket.OpenOutlet(ProxyHeader());
        if (m_state == State::Connecting)
            SetState(State::Relaying);
    } else {
        m_targetSocket.BreakOutlet(nErrorCode, true);
        if (m_targetSocket.ConnectWasSelfConnect())
            m_targetSocket.Close();  // nothing of it stays, not even its bound port
        if (m_state == State::Connecting)
            SetState(State::Failed, nErrorCode);
    }
    m_pListener->TargetConnectEnded(TargetName(), nErrorCode);
    if (m_state == State::Finishing)
        qCInfo(lcConnections).noquote()
            << ClientName() << "(without its row):"
            << (nErrorCode ? QStringLiteral("%1 (%2)").arg(ConnectionTable::kStatusFailed,
                                                           SocketErrorText(nErrorCode))
                           : ConnectionTable::kStatusConnected);
    FinishIfDone();
}

void CClientSocket::TargetEnded(int nErrorCode)
{
    if (nErrorCode != 0) {
        // The client reads the reset as it would from the target itself, after every byte before
        // it; the pair is over, and its row goes now.
        PassAbortOn();
        if (m_state == State::Relaying)
            StartFinishing(nErrorCode, true);
        else if (m_state != State::Ended)
            qCInfo(lcConnections).noquote()
                << ClientName()
                << "the target reset the connection:" << SocketErrorText(nErrorCode);
        FinishIfDone();
        return;
    }
    FinishIfDone();  // a client that has ended too needs no more than the close
    if (m_state == State::Ended)
        return;
    // The client reads the end as it would from the target itself, after every byte before it.
    PassEndOn();
    if (m_state == State::Relaying)
        SetState(State::TargetGone);
    else
        qCInfo(lcConnections).noquote() << ClientName() << "the target ended the connection";
    FinishIfDone();
}

void CClientSocket::OnPeerEnd(int nErrorCode)
{
    // A client that was never connected to a target has no listener to tell.
    if (m_pListener == nullptr || m_state == State::Ended)
        return;
    if (m_state == State::Finishing) {
        FinishIfDone();  // a client that the target's reset is owed to has gone meanwhile
        return;
    }
    StartFinishing(nErrorCode, false);
    if (nErrorCode != 0) {
        // Reset: so is the target, once the bytes before the reset have reached it; a connect
        // under way is given up.
        m_targetSocket.PassAbortOn();
    } else {
        FinishIfDone();  // a target that has ended too needs no more than the close
        if (m_state != State::Finishing)
            return;
        m_targetSocket.PassEndOn();
    }
    FinishIfDone();
    if (m_state == State::Finishing)
        StartFinishingBound();
}

void CClientSocket::StartFinishing(int nErrorCode, bool bByTarget)
{
    if (lcConnections().isInfoEnabled())
        ClientName();  // the client's connection may close before the pair's last log line
    m_pListener->ClientEnded(this);  // the row and the registry entry go at once
    m_bEndedByTarget = bByTarget;
    SetState(State::Finishing, nErrorCode);
}

void CClientSocket::StartFinishingBound()
{
    // What is owed takes as long as the peers take, but not for ever without a byte moving.
    m_nMovedAtCheck = BytesWritten() + m_targetSocket.BytesWritten();
    m_nQuietChecks = 0;
    m_nFinishingTimer = CSocketQueue::Instance().StartTimer(
        s_finishingIdleMs.Get() / kFinishingChecks, [this] { CheckFinishingBound(); });
}

void CClientSocket::OnRelayProgress()
{
    FinishIfDone();
}

void CClientSocket::FinishIfDone()
{
    if (m_state != State::Finishing)
        return;
    if (AbortOwed() || m_targetSocket.AbortOwed())
        return;  // a reset still goes out, once what precedes it has (bounded)
    // The client's end is owed to the target until it has been passed on; to a target that has
    // ended too, with nothing left to write or to read from the client, the close of the pair
    // passes it.
    const Outlet target = m_targetSocket.GetOutlet();
    const bool bOwedToTarget =
        target == Outlet::Held ||
        (target == Outlet::Open && !m_targetSocket.EndPassed() &&
         !(m_targetSocket.PeerEnded() && m_targetSocket.PendingCount() == 0 && PeerEnded()));
    const bool bMoreToClient =
        GetOutlet() == Outlet::Open && (PendingCount() > 0 || !m_targetSocket.PeerEnded());
    if (!bOwedToTarget && !bMoreToClient)
        End();
}

void CClientSocket::CheckFinishingBound()
{
    m_nFinishingTimer = 0;
    const std::uint64_t nMoved = BytesWritten() + m_targetSocket.BytesWritten();
    if (nMoved != m_nMovedAtCheck) {
        m_nMovedAtCheck = nMoved;
        m_nQuietChecks = 0;
    } else if (++m_nQuietChecks >= kFinishingChecks) {
        End();
        return;
    }
    m_nFinishingTimer = CSocketQueue::Instance().StartTimer(
        s_finishingIdleMs.Get() / kFinishingChecks, [this] { CheckFinishingBound(); });
}

void CClientSocket::StopFinishingBound()
{
    CSocketQueue::Instance().StopTimer(m_nFinishingTimer);
    m_nFinishingTimer = 0;
}

void CClientSocket::DisconnectTarget()
{
    CSocketQueue::AssertInLoopThread();
    if (m_state == State::Finishing || m_state == State::Ended)
        return;
    m_targetSocket.Close();  // the client is read again, and its bytes are dropped
    SetState(State::Disconnected);
}

void CClientSocket::Close()
{
    CSocketQueue::AssertInLoopThread();
    if (m_state != State::Ended && m_pListener != nullptr)
        qCInfo(lcConnections).noquote()
            << ClientName() << "closed; client to target" << BytesToTarget()
            << "bytes, target to client" << BytesToClient() << "bytes";
    StopFinishingBound();
    m_targetSocket.Close();
    CRelaySocket::Close();
    m_state = State::Ended;
}

void CClientSocket::End()
{
    Q_ASSERT(m_pListener != nullptr);
    m_pListener->EndPair(this);
    // This object is deleted at the end of the loop's turn: nothing more is done with it.
}

void CClientSocket::KeepTargetAlive()
{
    if (m_bTargetKeepAlive || !m_targetSocket.IsConnected())
        return;
    m_bTargetKeepAlive = EnableKeepAlive(m_targetSocket);
}

QByteArray CClientSocket::ProxyHeader()
{
    const CForwardOptions::ProxyHeader header = m_pListener->Options().proxyHeader;
    if (header == CForwardOptions::ProxyHeader::None)
        return QByteArray();
    // The client, and where it connected to: the listener's address, of the client's family.
    CSockAddr client, destination;
    GetPeerAddress(client);
    GetSockAddress(destination);
    return ProxyHeaderBytes(header, client, destination);
}

bool CClientSocket::WouldLoop(const CSockAddr &address) const
{
    return m_pListener != nullptr && m_pListener->WouldLoop(address);
}

void CClientSocket::SetState(State state, int nErrorCode)
{
    // An ended pair changes no more; a finishing pair has no row, so no status to take.
    Q_ASSERT(m_state != State::Ended);
    Q_ASSERT(m_state != State::Finishing || state == State::Ended);
    m_state = state;
    m_nReasonError = nErrorCode;
    m_reasonTime = LocalTimeNow();
    const QString *pStatus = nullptr;
    switch (state) {
    case State::Relaying:
        pStatus = &ConnectionTable::kStatusConnected;
        break;
    case State::Failed:
        pStatus = &ConnectionTable::kStatusFailed;
        break;
    case State::TargetGone:
    case State::Disconnected:
        pStatus = &ConnectionTable::kStatusDisconnected;
        break;
    case State::Idle:
    case State::Connecting:  // the status stays as it was until the attempt ends
    case State::Finishing:
    case State::Ended:
        break;
    }
    if (CListCtrl *pTable = m_pListener ? m_pListener->Table() : nullptr; pStatus && pTable)
        ConnectionTable::SetStatus(*pTable, ConnectionTable::FindRow(*pTable, this), *pStatus);
    if (state != State::Connecting && m_pListener != nullptr)
        qCInfo(lcConnections).noquote()
            << (pStatus ? ClientName() + QLatin1Char(' ') + *pStatus + QLatin1Char(':')
                        : ClientName())
            << m_pListener->ReasonText(Facts());
}

QString CClientSocket::ClientName()
{
    // Kept once told: the log names the client after its connection has closed too.
    QString strAddress;
    std::uint32_t nPort = 0;
    if (m_strClientName.isEmpty() && GetPeerName(strAddress, nPort))  // no system call
        m_strClientName = EndpointText(strAddress, nPort);  // "[v6]:port" as refusals write it
    return m_strClientName;
}

QString CClientSocket::TargetName() const
{
    // Its looked-up address where the connect got that far.
    QString strAddress;
    std::uint32_t nPort = 0;
    if (m_targetSocket.GetConnectName(strAddress, nPort))
        return EndpointText(strAddress, nPort);
    return EndpointText(m_strHost, m_nPort & 0xFFFF);
}

CPairFacts CClientSocket::Facts()
{
    CPairFacts facts;
    facts.state = m_state;
    facts.nError = m_nReasonError;
    facts.changedAt = m_reasonTime;
    facts.strHost = m_strHost;
    facts.nPort = static_cast<std::uint16_t>(m_nPort);
    facts.strTarget = TargetName();
    QString strLocal;
    std::uint32_t nLocalPort = 0;
    if (m_state == State::Relaying && m_targetSocket.GetSockName(strLocal, nLocalPort))
        facts.strLocal = EndpointText(strLocal, nLocalPort);
    if (m_pListener != nullptr)
        facts.strForwardingInterface = m_pListener->ForwardingInterface();
    facts.nConnectTimeoutMs = CConnector::TimeoutMs();
    facts.bSelfConnect = m_targetSocket.ConnectWasSelfConnect();
    facts.bWouldLoop = m_targetSocket.ConnectCheckRefused();
    facts.bSkippedOtherFamily = m_targetSocket.SkippedOtherFamily();
    facts.bTargetSocketNotMade = m_bTargetSocketNotMade;
    facts.bEndedByTarget = m_bEndedByTarget;
    facts.nBytesToTarget = BytesToTarget();
    facts.nBytesToClient = BytesToClient();
    facts.rateToTarget = m_targetSocket.Rate();
    facts.rateToClient = Rate();
    if (RateLimited() && m_pListener != nullptr)
        facts.nRateLimit = m_pListener->Options().nRate;
    return facts;
}

void CClientSocket::OnRateSampled()
{
    // A row whose bytes move shows it at a glance.
    const bool bMoving = Rate() > 0 || m_targetSocket.Rate() > 0;
    CListCtrl *pTable = m_pListener ? m_pListener->Table() : nullptr;
    if (bMoving == m_bShownMoving || pTable == nullptr)
        return;
    const int nRow = ConnectionTable::FindRow(*pTable, this);
    if (nRow < 0)
        return;
    ConnectionTable::SetMoving(*pTable, nRow, bMoving);
    m_bShownMoving = bMoving;
}
