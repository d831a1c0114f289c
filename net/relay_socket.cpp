#include "net/relay_socket.h"

#include "platform/socket/socket_queue.h"

#include <algorithm>
#include <climits>

CRelaySocket::CRelaySocket(Outlet initial)
    : m_outlet(initial), m_bPeerEnded(initial == Outlet::Broken)
{}

CRelaySocket::~CRelaySocket()
{
    StopAbortTimer();
    StopWakeTimer();
    SetMeter(nullptr, m_way);
}

void CRelaySocket::SetMeter(CTrafficMeter *pMeter, CTrafficMeter::Way way)
{
    if (m_bMetered && m_pMeter != nullptr)
        m_pMeter->Forget(*this);
    m_pMeter = pMeter;
    m_way = way;
}

void CRelaySocket::LimitRate(std::uint64_t nRate)
{
    StopWakeTimer();
    m_bThrottled = false;
    m_pBucket = nRate > 0 ? std::make_unique<CTokenBucket>(nRate) : nullptr;
}

void CRelaySocket::RateSampled(double rate)
{
    m_rate = rate;
    OnRateSampled();
}

void CRelaySocket::Close()
{
    if (m_bMetered && m_pMeter != nullptr)
        m_pMeter->Forget(*this);
    // An end that goes moves nothing more, and no later sample comes to say so.
    if (m_rate != 0)
        RateSampled(0);
    ShutOutlet();
    StopWakeTimer();
    m_bThrottled = false;
    m_bPeerEnded = true;
    m_bUnreadAfterEnd = false;
    CSocket::Close();
}

void CRelaySocket::ShutOutlet()
{
    m_outlet = Outlet::Broken;
    m_bEndOwed = false;
    m_bAbortOwed = false;
    StopAbortTimer();
    DropPending();
    if (m_pPartner) {
        // The partner's bytes have nowhere to go now: those it has not read are dropped with it.
        m_pPartner->m_bUnreadAfterEnd = false;
        if (m_pPartner->m_bReadingPaused)
            m_pPartner->ResumeReading();
    }
}

void CRelaySocket::HoldOutlet()
{
    Q_ASSERT(m_outlet == Outlet::Broken);  // an attempt starts only where there is no connection
    Q_ASSERT(!m_bAbortOwed);
    m_outlet = Outlet::Held;
    m_bPeerEnded = false;
    m_bEndPassed = false;
}

void CRelaySocket::OpenOutlet(const QByteArray &prefix)
{
    Q_ASSERT(m_outlet == Outlet::Held);  // the end of an attempt
    Q_ASSERT(PendingCount() == 0);       // nothing was read for an end that was not connected
    m_outlet = Outlet::Open;
    m_bPeerEnded = false;
    m_bEndPassed = false;
    if (!prefix.isEmpty()) {
        // The prefix goes before any of the partner's bytes: what the socket does not take now
        // waits as pending, and the partner is read once it has gone out (PendingDone).
        std::size_t nSent = 0;
        switch (WriteFrom(prefix.constData(), static_cast<std::size_t>(prefix.size()), nSent)) {
        case Written::All:
            break;
        case Written::Blocked:
        case Written::Later: {
            const auto nSize = static_cast<std::size_t>(prefix.size());
            m_buffer.Resize(std::max(m_buffer.Size(), nSize - nSent), 0);
            std::copy(prefix.constData() + nSent, prefix.constData() + nSize, m_buffer.Data());
            m_nPendingBegin = 0;
            m_nPendingEnd = nSize - nSent;
            if (m_pPartner)
                m_pPartner->PauseReading();
            return;
        }
        case Written::Failed:
            BreakOutlet(GetLastError(), false);
            return;
        }
    }
    if (m_pPartner) {
        if (m_pPartner->m_bReadingPaused)
            m_pPartner->ResumeReading();
        m_pPartner->DrainEnded();  // the partner ended while this end was connecting
    } else {
        TryPassEnd();
    }
}

void CRelaySocket::BreakOutlet(int, bool bNothingToRead)
{
    const bool bWasBroken = m_outlet == Outlet::Broken;
    ShutOutlet();
    if (bNothingToRead)
        m_bPeerEnded = true;
    if (!bWasBroken)
        OnRelayProgress();
}

void CRelaySocket::PassEndOn()
{
    if (m_outlet == Outlet::Broken || m_bEndPassed || m_bAbortOwed)
        return;
    m_bEndOwed = true;
    TryPassEnd();
}

void CRelaySocket::TryPassEnd()
{
    // The end goes after every byte before it: those pending here, and those the partner has
    // not read yet.
    if (m_bEndOwed && m_outlet == Outlet::Open && PendingCount() == 0 &&
        !(m_pPartner && m_pPartner->m_bUnreadAfterEnd))
        PassEndNow();
}

void CRelaySocket::PassAbortOn()
{
    if (GetSocketHandle() == INVALID_SOCKET || m_bAbortOwed)
        return;
    switch (m_outlet) {
    case Outlet::Held: {
        // The connect under way is given up: no connection is to reach the peer afterwards. One
        // whose handshake has just completed is reset, as the abort it passes on.
        const linger reset = {1, 0};
        SetSockOpt(SO_LINGER, &reset, sizeof reset);
        Close();
        OnRelayProgress();
        return;
    }
    case Outlet::Broken:
        return;  // no connection, or its peer has failed already: there is nobody to tell
    case Outlet::Open:
        break;
    }
    m_bAbortOwed = true;
    m_bEndOwed = false;
    m_abortQuiet.start();
    m_nAbortLookMs = kAbortLookMs;
    m_nAbortWritten = m_nBytesWritten;
    m_nAbortUnacknowledged = UINT32_MAX;
    TryAbort();
}

void CRelaySocket::TryAbort()
{
    if (!m_bAbortOwed)
        return;
    // A reset throws away what the peer has not acknowledged, so it waits for the bytes before
    // it to be read from the partner and written here (the write notification does that), and
    // for the peer to acknowledge them: on loopback that is usually done by the time the last
    // write returns.
    std::uint32_t nUnacknowledged = 0;
    if (!GetUnacknowledgedCount(nUnacknowledged))
        nUnacknowledged = 0;
    if (PendingCount() == 0 && !(m_pPartner && m_pPartner->m_bUnreadAfterEnd) &&
        nUnacknowledged == 0) {
        AbortNow();
        return;
    }
    if (m_nBytesWritten != m_nAbortWritten || nUnacknowledged != m_nAbortUnacknowledged) {
        m_nAbortWritten = m_nBytesWritten;  // still moving
        m_nAbortUnacknowledged = nUnacknowledged;
        m_abortQuiet.restart();
    } else if (m_abortQuiet.elapsed() >= kAbortQuietMs) {
        AbortNow();  // a peer that takes nothing more does not hold the reset back for ever
        return;
    }
    if (m_nAbortTimer == 0) {
        // Backing off: a peer that acknowledges at once is seen at once, one that stalls costs
        // a few looks a second; the last look falls on the bound.
        const qint64 nToBound = std::max<qint64>(1, kAbortQuietMs - m_abortQuiet.elapsed());
        const int nWait = static_cast<int>(std::min<qint64>(m_nAbortLookMs, nToBound));
        m_nAbortLookMs = std::min(m_nAbortLookMs * 2, kAbortLookMaxMs);
        m_nAbortTimer = CSocketQueue::Instance().StartTimer(nWait, [this] {
            m_nAbortTimer = 0;
            TryAbort();
        });
    }
}

void CRelaySocket::AbortNow()
{
    m_bAbortOwed = false;
    StopAbortTimer();
    const linger reset = {1, 0};
    SetSockOpt(SO_LINGER, &reset, sizeof reset);
    // This end only: the pair decides what else ends (the hook below).
    CRelaySocket::Close();
    OnRelayProgress();
}

void CRelaySocket::StopAbortTimer()
{
    CSocketQueue::Instance().StopTimer(m_nAbortTimer);
    m_nAbortTimer = 0;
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
    // The peer's end is in, and bytes before it still wait: a turn asked for to read on.
    if (m_bUnreadAfterEnd) {
        DrainEnded();
        return;
    }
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

namespace {
// Where a direction without a buffer of its own reads: what is written at once needs no more.
char g_scratch[CRelaySocket::kScratchRead];
}  // namespace

bool CRelaySocket::RelayWaitingBytes()
{
    CRelaySocket &to = *m_pPartner;
    Q_ASSERT(to.PendingCount() == 0);  // one pending read per direction at most
    // Most reads go out at once: they are read into one scratch buffer that every pair shares,
    // and a pair that moves small messages, or none, holds no buffer at all. A direction whose
    // write could not take everything keeps the rest in a buffer of its own, and reads into that
    // from then on, straight where it waits: a bulk stream reads into the same pages every time.
    // That buffer grows when a read filled it, so a stream soon moves in large blocks. A large
    // one goes again once the direction's reads have stayed small for a while (a stream's odd
    // short read does not count); a small one stays, since a stream that slows down for a moment
    // would otherwise free it and grow it again, from the scratch buffer's size, all the time.
    constexpr std::size_t kSmallRead = std::size_t{64} << 10;
    constexpr int kSmallReadsBeforeGivingBack = 16;
    Buffer &rBuffer = to.m_buffer;
    const std::size_t nLeft = to.SliceLeft();
    if (nLeft == 0) {
        ReceiveNextTurn();  // this direction has moved its slice in this turn
        return false;
    }
    std::uint32_t nCounted = 0;
    const bool bCounted = CountedReadable(nCounted);
    if (bCounted && nCounted == 0)
        return false;
    if (rBuffer.Size() > 4 * kSmallRead && to.m_nSmallReads >= kSmallReadsBeforeGivingBack &&
        (!bCounted || nCounted <= kSmallRead))
        rBuffer.Release();
    const bool bScratch = rBuffer.Empty();
    std::size_t nCount;
    if (bScratch) {
        nCount = std::min(bCounted ? std::min<std::size_t>(nCounted, kScratchRead) : kScratchRead,
                          nLeft);
    } else {
        nCount =
            std::min(bCounted ? std::min<std::size_t>(nCounted, Slice()) : rBuffer.Size(), nLeft);
        if (rBuffer.Size() < nCount)
            rBuffer.Resize(nCount, 0);
    }
    std::size_t nAllowed = 0;
    if (m_pBucket != nullptr) {
        // A limited end reads no more than its tokens allow, and none while it waits for them.
        if (m_bThrottled)
            return false;
        nAllowed = m_pBucket->Available();
        if (nAllowed == 0) {
            Throttle();
            return false;
        }
        nCount = std::min(nCount, nAllowed);
    }
    // The platform's own read: one call that never waits.
    const int nRead =
        CAsyncSocket::Receive(bScratch ? g_scratch : rBuffer.Data(), static_cast<int>(nCount), 0);
    if (nRead <= 0)
        return false;
    const auto nBytes = static_cast<std::size_t>(nRead);
    if (m_pBucket != nullptr) {
        m_pBucket->Take(nBytes);
        if (nAllowed - nBytes < m_pBucket->Block())
            Throttle();  // short of a block: the next read waits for one
    }
    to.m_nSmallReads = nBytes <= kSmallRead ? to.m_nSmallReads + 1 : 0;
    Written written;
    if (bScratch) {
        std::size_t nSent = 0;
        written = to.WriteFrom(g_scratch, nBytes, nSent);
        if (written == Written::Blocked || written == Written::Later) {
            // The rest waits in a buffer of this direction's own, room for two reads of this size.
            rBuffer.Resize(std::max<std::size_t>(2 * kScratchRead, nBytes - nSent), 0);
            std::copy(g_scratch + nSent, g_scratch + nBytes, rBuffer.Data());
            to.m_nPendingBegin = 0;
            to.m_nPendingEnd = nBytes - nSent;
        } else if (written == Written::All && nBytes == kScratchRead && !bCounted) {
            // A read that filled the scratch buffer: more may wait, a stream has begun. It reads
            // into a buffer of its own from now on, which grows to read it in large blocks.
            rBuffer.Resize(2 * kScratchRead, 0);
        }
    } else {
        if (!bCounted && nBytes == rBuffer.Size() && nBytes < Slice())
            rBuffer.Resize(std::min(2 * nBytes, Slice()), nBytes);  // more may wait: read more
        to.m_nPendingBegin = 0;
        to.m_nPendingEnd = nBytes;
        written = to.WritePending();
    }
    switch (written) {
    case Written::All:
        break;
    case Written::Blocked:
    case Written::Later:
        PauseReading();
        break;
    case Written::Failed:
        to.BreakOutlet(GetLastError(), false);
        break;
    }
    return true;
}

void CRelaySocket::DrainEnded()
{
    // No read notification comes after the end has been told, so the bytes before it are read
    // here, as far as the partner takes them now; the partner's write notification brings the
    // rest.
    while (m_bUnreadAfterEnd) {
        if (IsAllRead()) {
            m_bUnreadAfterEnd = false;
            break;
        }
        if (m_pPartner == nullptr || m_pPartner->m_outlet != Outlet::Open ||
            m_pPartner->PendingCount() > 0)
            break;
        if (m_pPartner->SliceLeft() == 0) {
            ReceiveNextTurn();  // the rest in later turns: no read notification would come
            break;
        }
        if (!RelayWaitingBytes() && !m_bThrottled)
            m_bUnreadAfterEnd = false;  // nothing more there after all
        if (m_bThrottled)
            break;  // the rest once the bucket allows it
    }
    if (m_pPartner != nullptr) {
        m_pPartner->TryPassEnd();
        m_pPartner->TryAbort();
    }
}

void CRelaySocket::DropWaitingBytes()
{
    // Read, so that the sender is not held back, and thrown away: there is nowhere to send it.
    CAsyncSocket::Receive(g_scratch, sizeof g_scratch, 0);
}

CRelaySocket::Written CRelaySocket::WriteFrom(const char *pData, std::size_t nCount,
                                              std::size_t &rnSent)
{
    Q_ASSERT(m_outlet == Outlet::Open);
    rnSent = 0;
    Written written = Written::All;
    const std::size_t nLimit = std::min(nCount, SliceLeft());
    while (rnSent < nLimit) {
        const int nChunk = static_cast<int>(std::min<std::size_t>(nLimit - rnSent, INT_MAX));
        // The platform's own write: it never waits, and arms the write notification when the
        // socket takes nothing more.
        const int nSent = CAsyncSocket::Send(pData + rnSent, nChunk, 0);
        if (nSent > 0) {
            rnSent += static_cast<std::size_t>(nSent);
            continue;
        }
        // No connection any more, or reset, unless the socket only takes nothing more now.
        written = nSent == SOCKET_ERROR && GetLastError() == WSAEWOULDBLOCK ? Written::Blocked
                                                                            : Written::Failed;
        break;
    }
    if (written == Written::All && rnSent < nCount) {
        written = Written::Later;  // the rest goes in the next turn
        SendNextTurn();
    }
    if (rnSent > 0) {
        const std::uint64_t nTurn = CSocketQueue::Instance().TurnCount();
        if (nTurn != m_nTurn) {
            m_nTurn = nTurn;
            m_nInTurn = 0;
        }
        m_nInTurn += rnSent;
        m_nMostInTurn = std::max(m_nMostInTurn, m_nInTurn);
        if (m_pMeter != nullptr) {
            if (!m_bMetered)
                m_pMeter->Enlist(*this);  // before the count grows: its rate starts with this write
            m_pMeter->Add(m_way, rnSent);
        }
        m_nBytesWritten += rnSent;
    }
    return written;
}

CRelaySocket::Written CRelaySocket::WritePending()
{
    Q_ASSERT(m_nPendingEnd <= m_buffer.Size());
    std::size_t nSent = 0;
    const Written written =
        WriteFrom(m_buffer.Data() + m_nPendingBegin, m_nPendingEnd - m_nPendingBegin, nSent);
    m_nPendingBegin += nSent;
    if (written == Written::All || written == Written::Failed)
        m_nPendingBegin = m_nPendingEnd = 0;  // all out, or dropped with a failed write
    return written;
}

std::size_t CRelaySocket::SliceLeft() const
{
    const CSocketQueue &queue = CSocketQueue::Instance();
    // While small messages move, a stream moves less in a turn: their replies wait for less.
    const std::size_t nSlice =
        queue.Conversing() ? std::min(Slice(), s_conversationSlice.Get()) : Slice();
    if (m_nTurn != queue.TurnCount())
        return nSlice;
    return nSlice - std::min(m_nInTurn, nSlice);
}

void CRelaySocket::Buffer::Resize(std::size_t nSize, std::size_t nKeep)
{
    Q_ASSERT(nKeep <= m_nSize && nKeep <= nSize);
    std::unique_ptr<char[]> pBytes = std::make_unique_for_overwrite<char[]>(nSize);
    std::copy(m_pBytes.get(), m_pBytes.get() + nKeep, pBytes.get());
    m_pBytes = std::move(pBytes);
    m_nSize = nSize;
}

void CRelaySocket::Buffer::Release()
{
    m_pBytes.reset();
    m_nSize = 0;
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
    case Written::Later:
        break;
    case Written::Failed:
        BreakOutlet(GetLastError(), false);
        break;
    }
}

void CRelaySocket::PendingDone()
{
    if (m_pPartner != nullptr) {
        if (m_pPartner->m_bReadingPaused) {
            m_pPartner->ResumeReading();
            // What arrived meanwhile goes now rather than after another turn of the loop.
            if (!m_pPartner->m_bPeerEnded)
                m_pPartner->RelayWaitingBytes();
        }
        m_pPartner->DrainEnded();  // and with it what this end owes of the partner's end
    } else {
        TryPassEnd();
        TryAbort();
    }
}

void CRelaySocket::OnClose(int nErrorCode)
{
    if (m_bPeerEnded)
        return;
    m_bPeerEnded = true;
    // Reset, or failed: what was on its way to the peer is lost, and the partner's bytes are
    // dropped from now on.
    if (nErrorCode != 0 && m_outlet == Outlet::Open)
        ShutOutlet();
    // An end or reset told while this end was not read: the bytes before it still wait.
    m_bUnreadAfterEnd = !IsAllRead();
    OnPeerEnd(nErrorCode);
    DrainEnded();  // where the partner takes them now; nothing if the hook ended the pair
}

void CRelaySocket::PauseReading()
{
    if (m_bReadingPaused)
        return;
    m_bReadingPaused = true;
    if (!m_bThrottled)
        AsyncSelect(FD_ALL_EVENTS & ~FD_READ);
}

void CRelaySocket::ResumeReading()
{
    m_bReadingPaused = false;
    if (!m_bThrottled)
        AsyncSelect(FD_ALL_EVENTS);
}

void CRelaySocket::Throttle()
{
    Q_ASSERT(m_pBucket != nullptr);
    if (m_bThrottled)
        return;
    if (!m_bReadingPaused)
        AsyncSelect(FD_ALL_EVENTS & ~FD_READ);
    m_bThrottled = true;
    // Woken when the bucket holds a block: a limited stream then moves in blocks of a twentieth
    // of a second's worth, with one timer between them.
    const int nWait = std::max(1, m_pBucket->MsUntil(m_pBucket->Block()));
    m_nWakeTimer = CSocketQueue::Instance().StartTimer(nWait, [this] {
        m_nWakeTimer = 0;
        Unthrottle();
    });
}

void CRelaySocket::Unthrottle()
{
    m_bThrottled = false;
    if (!m_bReadingPaused)
        AsyncSelect(FD_ALL_EVENTS);  // what waits is read at the notification
    if (m_bUnreadAfterEnd)
        DrainEnded();  // no read notification comes after the end: the bytes before it go now
}

void CRelaySocket::StopWakeTimer()
{
    CSocketQueue::Instance().StopTimer(m_nWakeTimer);
    m_nWakeTimer = 0;
}
