#include "net/relay_socket.h"

#include <algorithm>
#include <climits>
#include <vector>

void CRelaySocket::Close()
{
    DropPending();
    if (m_pPartner && m_pPartner->m_bReadingPaused)
        m_pPartner->ResumeReading();
    CSocket::Close();
}

void CRelaySocket::OnReceive(int)
{
    // A notification held from before the partner fell behind: the bytes wait here until the
    // partner has written what it holds.
    if (m_pPartner == nullptr || m_pPartner->PendingCount() > 0)
        return;
    RelayWaitingBytes();
}

void CRelaySocket::RelayWaitingBytes()
{
    std::uint32_t nWaiting = 0;
    if (!GetReadableCount(nWaiting) || nWaiting == 0)
        return;
    Q_ASSERT(m_pPartner->PendingCount() == 0);
    const std::size_t nCount = std::min<std::size_t>(nWaiting, kMaxRead);
    // Read straight into the partner's buffer, which stays between reads: a bulk stream reads
    // into the same pages every time. A direction whose reads have become small gives back a
    // large buffer.
    constexpr std::size_t kSmallRead = std::size_t{64} << 10;
    std::vector<char> &rBuffer = m_pPartner->m_buffer;
    if (rBuffer.size() < nCount)
        rBuffer.resize(nCount);
    else if (nCount <= kSmallRead && rBuffer.size() > 4 * kSmallRead)
        rBuffer = std::vector<char>(nCount);
    // The platform's own read: one call that never waits.
    const int nRead = CAsyncSocket::Receive(rBuffer.data(), static_cast<int>(nCount), 0);
    if (nRead <= 0)
        return;
    m_pPartner->m_nPendingBegin = 0;
    m_pPartner->m_nPendingEnd = static_cast<std::size_t>(nRead);
    if (!m_pPartner->WritePending())
        PauseReading();
}

bool CRelaySocket::WritePending()
{
    while (m_nPendingBegin < m_nPendingEnd) {
        const int nChunk =
            static_cast<int>(std::min<std::size_t>(m_nPendingEnd - m_nPendingBegin, INT_MAX));
        // The platform's own write: it never waits, and arms the write notification when the
        // socket takes nothing more.
        const int nSent = CAsyncSocket::Send(m_buffer.data() + m_nPendingBegin, nChunk, 0);
        if (nSent > 0) {
            m_nPendingBegin += static_cast<std::size_t>(nSent);
            continue;
        }
        if (nSent == SOCKET_ERROR && GetLastError() == WSAEWOULDBLOCK)
            return false;
        break;  // no handle, no connection, or reset: the bytes are dropped
    }
    m_nPendingBegin = m_nPendingEnd = 0;
    return true;
}

void CRelaySocket::DropPending()
{
    m_nPendingBegin = m_nPendingEnd = 0;
}

void CRelaySocket::OnSend(int)
{
    if (PendingCount() == 0 || !WritePending())
        return;
    OnPendingDone();
    // This object may have been deleted by now.
}

void CRelaySocket::OnPendingDone()
{
    if (m_pPartner == nullptr || !m_pPartner->m_bReadingPaused)
        return;
    m_pPartner->ResumeReading();
    // What arrived meanwhile goes now rather than after another turn of the loop.
    m_pPartner->RelayWaitingBytes();
}

void CRelaySocket::PauseReading()
{
    m_bReadingPaused = true;
    AsyncSelect(FD_ALL_EVENTS & ~FD_READ);
}

void CRelaySocket::ResumeReading()
{
    m_bReadingPaused = false;
    AsyncSelect(FD_ALL_EVENTS);
}
