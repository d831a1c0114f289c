#include "net/relay_socket.h"

#include <algorithm>
#include <climits>

CRelaySocket::CRelaySocket(Outlet initial)
    : m_outlet(initial), m_bPeerEnded(initial == Outlet::Broken)
{}

void CRelaySocket::Close()
{
    DropPending();
    m_outlet = Outlet::Broken;
    m_bPeerEnded = true;
    m_bEndOwed = false;
    if (m_pPartner && m_pPartner->m_bReadingPaused)
        m_pPartner->ResumeReading();
    CSocket::Close();
}

void CRelaySocket::HoldOutlet()
{
    Q_ASSERT(m_outlet == Outlet::Broken);  // an attempt starts only where there is no connection
    m_outlet = Outlet::Held;
    m_bPeerEnded = false;
    m_bEndPassed = false;
}

void CRelaySocket::OpenOutlet()
{
    Q_ASSERT(m_outlet == Outlet::Held);  // the end of an attempt
    Q_ASSERT(PendingCount() == 0);       // nothing was read for an end that was not connected
    m_outlet = Outlet::Open;
    m_bPeerEnded = false;
    m_bEndPassed = false;
    if (m_pPartner && m_pPartner->m_bReadingPaused)
        m_pPartner->ResumeReading();
    if (m_bEndOwed)
        PassEndNow();  // the partner ended while this end was connecting
}

void CRelaySocket::BreakOutlet(int, bool bNothingToRead)
{
    const bool bWasBroken = m_outlet == Outlet::Broken;
    m_outlet = Outlet::Broken;
    m_bEndOwed = false;
    DropPending();
    if (bNothingToRead)
        m_bPeerEnded = true;
    if (m_pPartner && m_pPartner->m_bReadingPaused)
        m_pPartner->ResumeReading();
    if (!bWasBroken)
        OnRelayProgress();
}

void CRelaySocket::PassEndOn()
{
    if (m_outlet == Outlet::Broken || m_bEndPassed)
        return;
    m_bEndOwed = true;
    if (m_outlet == Outlet::Open && PendingCount() == 0)
        PassEndNow();
}

void CRelaySocket::PassEndNow()
{
    m_bEndOwed = false;
    if (!ShutDown(SHUT_WR)) {
        BreakOutlet(GetLastError(), false);  // reset meanwhile: the end cannot go on
        return;
    }
    m_bEndPassed = true;
    OnRelayProgress();
}

void CRelaySocket::OnReceive(int)
{
    if (m_pPartner == nullptr || m_bPeerEnded)
        return;
    switch (m_pPartner->m_outlet) {
    case Outlet::Held:
        PauseReading();  // the bytes wait in the socket until the partner is connected
        return;
    case Outlet::Broken:
        DropWaitingBytes();
        return;
    case Outlet::Open:
        break;
    }
    // A notification from before the partner fell behind: the bytes wait here until the partner
    // has written what it holds.
    if (m_pPartner->PendingCount() > 0)
        return;
    RelayWaitingBytes();
}

void CRelaySocket::RelayWaitingBytes()
{
    Q_ASSERT(m_pPartner->PendingCount() == 0);  // one pending read per direction at most
    // Read straight into the partner's buffer, which stays between reads: a bulk stream reads
    // into the same pages every time. Where the notification counted the waiting bytes, they
    // are read in one go; else the buffer's size is read, and the buffer grows when it was
    // filled, so that a stream soon reads its bytes in large blocks. A direction whose reads
    // have stayed small for a while gives back a large buffer; a stream's odd short read does
    // not, or the buffer would be freed and grown again, page by page, all the time.
    constexpr std::size_t kSmallRead = std::size_t{64} << 10;
    constexpr std::size_t kFirstRead = std::size_t{16} << 10;
    constexpr int kSmallReadsBeforeGivingBack = 16;
    std::vector<char> &rBuffer = m_pPartner->m_buffer;
    std::uint32_t nCounted = 0;
    const bool bCounted = CountedReadable(nCounted);
    if (bCounted && nCounted == 0)
        return;
    if (rBuffer.size() > 4 * kSmallRead &&
        m_pPartner->m_nSmallReads >= kSmallReadsBeforeGivingBack &&
        (!bCounted || nCounted <= kSmallRead))
        rBuffer = std::vector<char>();
    const std::size_t nCount =
        bCounted ? std::min<std::size_t>(nCounted, kMaxRead) : std::max(rBuffer.size(), kFirstRead);
    if (rBuffer.size() < nCount)
        rBuffer.resize(nCount);
    // The platform's own read: one call that never waits.
    const int nRead = CAsyncSocket::Receive(rBuffer.data(), static_cast<int>(nCount), 0);
    if (nRead <= 0)
        return;
    const auto nBytes = static_cast<std::size_t>(nRead);
    m_pPartner->m_nSmallReads = nBytes <= kSmallRead ? m_pPartner->m_nSmallReads + 1 : 0;
    if (!bCounted && nBytes == nCount && nCount < kMaxRead)
        rBuffer.resize(std::min(2 * nCount, kMaxRead));  // more may wait: read more next time
    m_pPartner->m_nPendingBegin = 0;
    m_pPartner->m_nPendingEnd = nBytes;
    switch (m_pPartner->WritePending()) {
    case Written::All:
        break;
    case Written::Blocked:
        PauseReading();
        break;
    case Written::Failed:
        m_pPartner->BreakOutlet(GetLastError(), false);
        break;
    }
}

void CRelaySocket::DropWaitingBytes()
{
    // Read, so that the sender is not held back, and thrown away: there is nowhere to send it.
    static char scratch[65536];
    CAsyncSocket::Receive(scratch, sizeof scratch, 0);
}

CRelaySocket::Written CRelaySocket::WritePending()
{
    Q_ASSERT(m_outlet == Outlet::Open && m_nPendingEnd <= m_buffer.size());
    while (m_nPendingBegin < m_nPendingEnd) {
        const int nChunk =
            static_cast<int>(std::min<std::size_t>(m_nPendingEnd - m_nPendingBegin, INT_MAX));
        // The platform's own write: it never waits, and arms the write notification when the
        // socket takes nothing more.
        const int nSent = CAsyncSocket::Send(m_buffer.data() + m_nPendingBegin, nChunk, 0);
        if (nSent > 0) {
            m_nPendingBegin += static_cast<std::size_t>(nSent);
            m_nBytesWritten += static_cast<std::uint64_t>(nSent);
            continue;
        }
        if (nSent == SOCKET_ERROR && GetLastError() == WSAEWOULDBLOCK)
            return Written::Blocked;
        return Written::Failed;  // no connection any more, or reset
    }
    m_nPendingBegin = m_nPendingEnd = 0;
    return Written::All;
}

void CRelaySocket::DropPending()
{
    m_nPendingBegin = m_nPendingEnd = 0;
}

void CRelaySocket::OnSend(int nErrorCode)
{
    if (m_outlet != Outlet::Open)
        return;
    if (nErrorCode != 0) {
        BreakOutlet(nErrorCode, false);  // the connection failed after its end was read
        return;
    }
    if (PendingCount() == 0)
        return;
    switch (WritePending()) {
    case Written::All:
        PendingDone();
        break;
    case Written::Blocked:
        break;
    case Written::Failed:
        BreakOutlet(GetLastError(), false);
        break;
    }
}

void CRelaySocket::PendingDone()
{
    if (m_bEndOwed) {
        PassEndNow();  // the partner has ended: there is nothing more to read from it
        return;
    }
    if (m_pPartner == nullptr || !m_pPartner->m_bReadingPaused)
        return;
    m_pPartner->ResumeReading();
    // What arrived meanwhile goes now rather than after another turn of the loop.
    m_pPartner->RelayWaitingBytes();
}

void CRelaySocket::OnClose(int nErrorCode)
{
    if (m_bPeerEnded)
        return;
    m_bPeerEnded = true;
    if (nErrorCode != 0 && m_outlet == Outlet::Open) {
        // Reset: whatever was on its way here is lost, and the partner's bytes are dropped.
        m_outlet = Outlet::Broken;
        m_bEndOwed = false;
        DropPending();
        if (m_pPartner && m_pPartner->m_bReadingPaused)
            m_pPartner->ResumeReading();
    }
    OnPeerEnd(nErrorCode);
}

void CRelaySocket::PauseReading()
{
    if (m_bReadingPaused)
        return;
    m_bReadingPaused = true;
    AsyncSelect(FD_ALL_EVENTS & ~FD_READ);
}

void CRelaySocket::ResumeReading()
{
    m_bReadingPaused = false;
    AsyncSelect(FD_ALL_EVENTS);
}
