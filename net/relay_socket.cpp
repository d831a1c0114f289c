#include "net/relay_socket.h"

#include <algorithm>
#include <climits>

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
    const int nCount = static_cast<int>(std::min<std::uint32_t>(nWaiting, INT_MAX));
    auto pBuffer = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(nCount));
    // The platform's own read: one call that never waits.
    const int nRead = CAsyncSocket::Receive(pBuffer.get(), nCount, 0);
    if (nRead <= 0)
        return;
    if (!m_pPartner->TakeFromPartner(std::move(pBuffer), static_cast<std::size_t>(nRead)))
        PauseReading();
}

bool CRelaySocket::TakeFromPartner(std::unique_ptr<char[]> pBytes, std::size_t nCount)
{
    Q_ASSERT(PendingCount() == 0);
    m_pPending = std::move(pBytes);
    m_nPendingBegin = 0;
    m_nPendingEnd = nCount;
    return WritePending();
}

bool CRelaySocket::WritePending()
{
    while (m_nPendingBegin < m_nPendingEnd) {
        const int nChunk =
            static_cast<int>(std::min<std::size_t>(m_nPendingEnd - m_nPendingBegin, INT_MAX));
        // The platform's own write: it never waits, and arms the write notification when the
        // socket takes nothing more.
        const int nSent = CAsyncSocket::Send(m_pPending.get() + m_nPendingBegin, nChunk, 0);
        if (nSent > 0) {
            m_nPendingBegin += static_cast<std::size_t>(nSent);
            continue;
        }
        if (nSent == SOCKET_ERROR && GetLastError() == WSAEWOULDBLOCK)
            return false;
        break;  // no handle, no connection, or reset: the bytes are dropped
    }
    m_pPending.reset();
    m_nPendingBegin = m_nPendingEnd = 0;
    return true;
}

void CRelaySocket::DropPending()
{
    m_pPending.reset();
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
