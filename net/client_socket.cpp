#include "net/client_socket.h"

#include "net/connection_table.h"
#include "net/keep_alive.h"
#include "net/listen_socket.h"
#include "platform/socket_queue.h"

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
    if (m_targetSocket.GetSocketHandle() == INVALID_SOCKET) {
        if (!m_targetSocket.Create(0, SOCK_STREAM, FD_ALL_EVENTS,
                                   m_pListener->ForwardingInterface())) {
            TargetAttemptEnded(GetLastError());  // the system's own reason
            return;
        }
        EnableKeepAlive(m_targetSocket);
    }
    if (!m_targetSocket.Connect(m_strHost, m_nPort))
        TargetAttemptEnded(GetLastError());
}

void CClientSocket::TargetAttemptEnded(int nErrorCode)
{
    if (m_targetSocket.GetOutlet() != Outlet::Held)
        return;  // no attempt is under way: it was ended meanwhile
    if (nErrorCode == 0) {
        m_targetSocket.OpenOutlet();  // what the client sent meanwhile goes now
        if (m_state == State::Connecting)
            SetState(State::Relaying);
    } else {
        m_targetSocket.BreakOutlet(nErrorCode, true);
        if (m_state == State::Connecting)
            SetState(State::Failed);
    }
    FinishIfDone();
}

void CClientSocket::TargetEnded(int)
{
    // The client reads the end as it would from the target itself, after every byte before it.
    PassEndOn();
    if (m_state == State::Relaying)
        SetState(State::TargetGone);
    FinishIfDone();
}

void CClientSocket::OnPeerEnd(int)
{
    // A client that was never connected to a target has no listener to tell.
    if (m_pListener == nullptr || m_state == State::Ended || m_state == State::Rowless)
        return;
    m_pListener->ClientEnded(this);  // the row and the registry entry go at once
    SetState(State::Rowless);
    m_targetSocket.PassEndOn();
    FinishIfDone();
    if (m_state != State::Rowless)
        return;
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
    const Outlet target = m_targetSocket.GetOutlet();
    const bool bOwedToTarget =
        target == Outlet::Held || (target == Outlet::Open && !m_targetSocket.EndPassed());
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

bool CClientSocket::LeadsBack(const sockaddr_in &address) const
{
    return m_pListener != nullptr && m_pListener->LeadsBack(address);
}

void CClientSocket::SetState(State state)
{
    // An ended pair changes no more; a pair without a row has no status to take.
    Q_ASSERT(m_state != State::Ended);
    Q_ASSERT(m_state != State::Rowless || state == State::Ended);
    m_state = state;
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
    if (pStatus != nullptr && m_pListener != nullptr) {
        CListCtrl &table = m_pListener->Table();
        ConnectionTable::SetStatus(table, ConnectionTable::FindRow(table, this), *pStatus);
    }
}
