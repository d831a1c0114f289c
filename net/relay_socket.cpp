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
    Q_ASSERT(m_pPartner->PendingCount() == 0);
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
