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
// A pair without a row is looked at this many times per bound: it ends between one bound and
// one look more after the last byte moved.
constexpr int kRowlessChecks = 8;
}  // namespace

int CClientSocket::s_nRowlessIdleMs = CClientSocket::kRowlessIdleMs;

void CClientSocket::SetRowlessIdleForTesting(int nMs)
{
    s_nRowlessIdleMs = nMs > 0 ? nMs : kRowlessIdleMs;
}

CClientSocket::CClientSocket() : CRelaySocket(Outlet::Open)
{
    SetPartner(&m_targetSocket);
    m_targetSocket.SetOwner(this);
}

// Destroying m_targetSocket closes the target connection; the base then closes the client's.
CClientSocket::~CClientSocket()
{
    StopRowlessBound();
}

void CClientSocket::ConnectTarget(QString strHost, std::uint32_t nPort, CListenSocket *pListener)
{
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
    m_bTargetUnmade = false;
    if (m_targetSocket.GetSocketHandle() == INVALID_SOCKET) {
        if (!m_targetSocket.Create(TargetSocketPort(), SOCK_STREAM, FD_ALL_EVENTS,
                                   m_pListener->ForwardingInterface())) {
            m_bTargetUnmade = true;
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
    if (m_state == State::Rowless)
        qCInfo(lcConnections).noquote()
            << ClientName() << "(without its row):"
            << (nErrorCode
                    ? QStringLiteral("Failed to Connect (%1)").arg(SocketErrorText(nErrorCode))
                    : QStringLiteral("Connected"));
    FinishIfDone();
}

void CClientSocket::TargetEnded(int nErrorCode)
{
    if (nErrorCode != 0) {
        // The client reads the reset as it would from the target itself, after every byte before
        // it; the pair is over, and its row goes now.
        PassAbortOn();
        if (m_state == State::Relaying)
            LoseRow(nErrorCode, true);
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
    if (m_state == State::Rowless) {
        FinishIfDone();  // a client that the target's reset is owed to has gone meanwhile
        return;
    }
    LoseRow(nErrorCode, false);
    if (nErrorCode != 0) {
        // Reset: so is the target, once the bytes before the reset have reached it; a connect
        // under way is given up.
        m_targetSocket.PassAbortOn();
    } else {
        FinishIfDone();  // a target that has ended too needs no more than the close
        if (m_state != State::Rowless)
            return;
        m_targetSocket.PassEndOn();
    }
    FinishIfDone();
    if (m_state == State::Rowless)
        StartRowlessBound();
}

void CClientSocket::LoseRow(int nErrorCode, bool bByTarget)
{
    if (lcConnections().isInfoEnabled())
        ClientName();  // the client's connection may close before the pair's last log line
    m_pListener->ClientEnded(this);  // the row and the registry entry go at once
    m_bRowlessByTarget = bByTarget;
    SetState(State::Rowless, nErrorCode);
}

void CClientSocket::StartRowlessBound()
{
    // What is owed takes as long as the peers take, but not for ever without a byte moving.
    m_nMovedAtCheck = BytesWritten() + m_targetSocket.BytesWritten();
    m_nQuietChecks = 0;
    m_nRowlessTimer = CSocketQueue::Instance().StartTimer(s_nRowlessIdleMs / kRowlessChecks,
                                                          [this] { CheckRowlessBound(); });
}

void CClientSocket::OnRelayProgress()
{
    FinishIfDone();
}

void CClientSocket::FinishIfDone()
{
    if (m_state != State::Rowless)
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

void CClientSocket::CheckRowlessBound()
{
    m_nRowlessTimer = 0;
    const std::uint64_t nMoved = BytesWritten() + m_targetSocket.BytesWritten();
    if (nMoved != m_nMovedAtCheck) {
        m_nMovedAtCheck = nMoved;
        m_nQuietChecks = 0;
    } else if (++m_nQuietChecks >= kRowlessChecks) {
        End();
        return;
    }
    m_nRowlessTimer = CSocketQueue::Instance().StartTimer(s_nRowlessIdleMs / kRowlessChecks,
                                                          [this] { CheckRowlessBound(); });
}

void CClientSocket::StopRowlessBound()
{
    CSocketQueue::Instance().StopTimer(m_nRowlessTimer);
    m_nRowlessTimer = 0;
}

void CClientSocket::DisconnectTarget()
{
    if (m_state == State::Rowless || m_state == State::Ended)
        return;
    m_targetSocket.Close();  // the client is read again, and its bytes are dropped
    SetState(State::Disconnected);
}

void CClientSocket::Close()
{
    if (m_state != State::Ended && m_pListener != nullptr)
        qCInfo(lcConnections).noquote()
            << ClientName() << "closed; client to target" << BytesToTarget()
            << "bytes, target to client" << BytesToClient() << "bytes";
    StopRowlessBound();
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

bool CClientSocket::LeadsBack(const CSockAddr &address) const
{
    return m_pListener != nullptr && m_pListener->LeadsBack(address);
}

void CClientSocket::SetState(State state, int nErrorCode)
{
    // An ended pair changes no more; a pair without a row has no status to take.
    Q_ASSERT(m_state != State::Ended);
    Q_ASSERT(m_state != State::Rowless || state == State::Ended);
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
    case State::Rowless:
    case State::Ended:
        break;
    }
    if (CListCtrl *pTable = m_pListener ? m_pListener->Table() : nullptr; pStatus && pTable)
        ConnectionTable::SetStatus(*pTable, ConnectionTable::FindRow(*pTable, this), *pStatus);
    if (state != State::Connecting)
        qCInfo(lcConnections).noquote()
            << (pStatus ? ClientName() + QLatin1Char(' ') + *pStatus + QLatin1Char(':')
                        : ClientName())
            << Reason();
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

namespace {

// The forwarding-side interface as a reason names it.
QString InterfaceName(const QString &strInterface)
{
    return strInterface.isEmpty() ? QStringLiteral("any interface") : strInterface;
}

// "IPv4" or "IPv6".
QString FamilyName(int nFamily)
{
    return nFamily == AF_INET6 ? QStringLiteral("IPv6") : QStringLiteral("IPv4");
}

// The connect time-out in seconds, as it is written: "21", "0.5".
QString TimeoutSeconds()
{
    return QString::number(CConnector::TimeoutMs() / 1000.0, 'g', 3);
}

}  // namespace

QString CClientSocket::TargetName() const
{
    // Its looked-up address where the connect got that far.
    QString strAddress;
    std::uint32_t nPort = 0;
    if (m_targetSocket.GetConnectName(strAddress, nPort))
        return EndpointText(strAddress, nPort);
    return EndpointText(m_strHost, m_nPort & 0xFFFF);
}

QString CClientSocket::Reason()
{
    const QString strAt = m_reasonTime.toString(QStringLiteral("HH:mm:ss"));
    const QString strTarget = TargetName();
    const QString strSystem = SocketErrorText(m_nReasonError);
    switch (m_state) {
    case State::Idle:
        return QString();
    case State::Connecting:
        return QStringLiteral("Connecting to %1 since %2")
            .arg(EndpointText(m_strHost, m_nPort & 0xFFFF), strAt);
    case State::Relaying: {
        QString strLocal;
        std::uint32_t nLocalPort = 0;
        if (m_targetSocket.GetSockName(strLocal, nLocalPort))
            return QStringLiteral("Connected to %1 from %2 at %3")
                .arg(strTarget, EndpointText(strLocal, nLocalPort), strAt);
        return QStringLiteral("Connected to %1 at %2").arg(strTarget, strAt);
    }
    case State::Failed:
        if (m_bTargetUnmade)
            return QStringLiteral("Could not connect from %1 (%2) at %3")
                .arg(InterfaceName(m_pListener->ForwardingInterface()), strSystem, strAt);
        switch (m_nReasonError) {
        case WSAECONNREFUSED:
            if (m_targetSocket.ConnectCheckRefused())  // it led back to the listener
                return QStringLiteral("%1 is Ferrolink's own listening address: not connected, "
                                      "as it would loop, at %2")
                    .arg(strTarget, strAt);
            if (m_targetSocket.ConnectWasSelfConnect())
                return QStringLiteral("Nothing listens on %1: the connect met itself and was "
                                      "undone, at %2")
                    .arg(strTarget, strAt);
            return QStringLiteral("Refused by %1 (%2)%3, at %4")
                .arg(strTarget, strSystem, OtherFamilyNote(), strAt);
        case WSAETIMEDOUT:
            return QStringLiteral("No answer from %1 within %2 s%3, at %4")
                .arg(strTarget, TimeoutSeconds(), OtherFamilyNote(), strAt);
        case WSAHOST_NOT_FOUND:
            return QStringLiteral("The name \"%1\" was not found, at %2").arg(m_strHost, strAt);
        case WSAEAFNOSUPPORT: {
            // None of the target's addresses is of the forwarding interface's family.
            CSockAddr from, literal;
            CSockAddr::Parse(m_pListener->ForwardingInterface(), 0, from);
            const QString strFrom = FamilyName(from.Family());
            const QString strOther = FamilyName(from.IsIPv6() ? AF_INET : AF_INET6);
            if (CSockAddr::Parse(m_strHost, 0, literal))
                return QStringLiteral("The target %1 is %2; the forwarding interface %3 is %4, "
                                      "at %5")
                    .arg(literal.AddressText(), strOther, m_pListener->ForwardingInterface(),
                         strFrom, strAt);
            return QStringLiteral("The name \"%1\" has only %2 addresses; the forwarding "
                                  "interface %3 is %4, at %5")
                .arg(m_strHost, strOther, m_pListener->ForwardingInterface(), strFrom, strAt);
        }
        case WSATRY_AGAIN:
            return QStringLiteral("No answer from the name server for \"%1\" within %2 s, at %3")
                .arg(m_strHost, TimeoutSeconds(), strAt);
        default:
            return QStringLiteral("Could not connect to %1 (%2) at %3")
                .arg(strTarget, strSystem, strAt);
        }
    case State::TargetGone:
        if (m_nReasonError == 0)
            return QStringLiteral("The target ended the connection at %1").arg(strAt);
        if (m_nReasonError == WSAECONNRESET)
            return QStringLiteral("The target reset the connection at %1").arg(strAt);
        return QStringLiteral("The connection to the target failed (%1) at %2")
            .arg(strSystem, strAt);
    case State::Disconnected:
        return QStringLiteral("Disconnected by the user at %1").arg(strAt);
    case State::Rowless:
    case State::Ended: {
        const QString strWho =
            m_bRowlessByTarget ? QStringLiteral("target") : QStringLiteral("client");
        if (m_nReasonError == 0)
            return QStringLiteral("The %1 ended the connection at %2").arg(strWho, strAt);
        if (m_nReasonError == WSAECONNRESET)
            return QStringLiteral("The %1 reset the connection at %2").arg(strWho, strAt);
        return QStringLiteral("The %1's connection failed (%2) at %3")
            .arg(strWho, strSystem, strAt);
    }
    }
    return QString();
}

QString CClientSocket::OtherFamilyNote() const
{
    // A name whose other family's addresses were not tried: the user may want another interface.
    if (!m_targetSocket.SkippedOtherFamily())
        return QString();
    CSockAddr from;
    CSockAddr::Parse(m_pListener->ForwardingInterface(), 0, from);
    return QStringLiteral("; \"%1\" has %2 addresses too, which the forwarding interface %3 "
                          "does not reach")
        .arg(m_strHost, FamilyName(from.IsIPv6() ? AF_INET : AF_INET6),
             m_pListener->ForwardingInterface());
}

QString CClientSocket::Description()
{
    // "1.2 MB at 340 KB/s", "340 KB, idle"
    const auto carried = [](std::uint64_t nBytes, double rate) {
        return rate > 0 ? QStringLiteral("%1 at %2/s")
                              .arg(AmountText(nBytes), AmountText(static_cast<std::uint64_t>(rate)))
                        : QStringLiteral("%1, idle").arg(AmountText(nBytes));
    };
    QString strDescription = QStringLiteral("%1\nClient to target %2; target to client %3")
                                 .arg(Reason(), carried(BytesToTarget(), m_targetSocket.Rate()),
                                      carried(BytesToClient(), Rate()));
    if (RateLimited())
        strDescription += QStringLiteral("\nLimited to %1/s each way")
                              .arg(AmountText(m_pListener->Options().nRate));
    return strDescription;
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
