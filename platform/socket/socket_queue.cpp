#include "platform/socket/socket_queue.h"

#include "platform/socket/async_socket.h"
#include "platform/socket/connector.h"
#include "platform/socket/socket_api.h"

#include <chrono>
#include <new>
#include <sys/epoll.h>

CSocketQueue &CSocketQueue::Instance()
{
    static CSocketQueue queue;
    return queue;
}

CSocketQueue::CSocketQueue()
    : m_poller([this] { RunTurns(); }),
      m_timers([this](const CTimerQueue::Callback &callback) { RunBatch(callback); })
{}

std::uint64_t CSocketQueue::Register(CAsyncSocket *pSocket)
{
    AssertInLoopThread();
    // The set is made with the first socket, once the application (and its event loop) exists.
    if (const int nError = m_poller.Open()) {
        WSASetLastError(nError);
        return 0;
    }
    const std::uint64_t nId = m_nNextId++;
    const bool bNew = m_sockets.emplace(nId, Watched{pSocket, 0}).second;
    Q_ASSERT(bNew);
    Q_UNUSED(bNew);
    return nId;
}

std::uint64_t CSocketQueue::RegisterAttempt(CAsyncSocket *pSocket, std::size_t nAttempt)
{
    AssertInLoopThread();
    const std::uint64_t nId = m_nNextId++;
    m_sockets.emplace(nId, Watched{pSocket, 0, nAttempt});
    return nId;
}

void CSocketQueue::HandleReplaced(std::uint64_t nId)
{
    AssertInLoopThread();
    const auto it = m_sockets.find(nId);
    if (it != m_sockets.end())
        it->second.nEvents = 0;
}

void CSocketQueue::Unregister(std::uint64_t nId)
{
    AssertInLoopThread();
    m_sockets.erase(nId);
    m_changedNotifiers.erase(nId);
}

CAsyncSocket *CSocketQueue::Lookup(std::uint64_t nId) const
{
    const auto it = m_sockets.find(nId);
    return it == m_sockets.end() ? nullptr : it->second.pSocket;
}

int CSocketQueue::Watch(std::uint64_t nId, int hSocket, std::uint32_t nEvents)
{
    AssertInLoopThread();
    const auto it = m_sockets.find(nId);
    if (it == m_sockets.end())
        return 0;
    const int nError = m_poller.Watch(nId, hSocket, it->second.nEvents, nEvents);
    if (nError == 0)
        it->second.nEvents = nEvents;
    return nError;
}

void CSocketQueue::RunTurns()
{
    // Turns run from the event loop, never inside a batch: nothing in the program waits.
    if (m_nBatchDepth > 0)
        return;
    // Turns follow each other while streams move and ask for more, each a batch of its own (so
    // that what ended in one is gone, and watch changes are applied, before the next), until the
    // time of one pass is up: then the event loop (the window, the timers) runs, and the next
    // turn after it.
    const auto start = std::chrono::steady_clock::now();
    auto now = start;
    m_bInTurns = true;
    bool bMore = true;
    while (bMore) {
        RunBatch([this, &bMore, now] { bMore = RunTurn(now); });
        now = std::chrono::steady_clock::now();
        if (now - start >= std::chrono::milliseconds(kPassMs))
            break;
    }
    m_bInTurns = false;
    if (!m_nextTurn.empty())
        ScheduleTurn();
}

bool CSocketQueue::RunTurn(std::chrono::steady_clock::time_point now)
{
    ++m_nTurnCount;
    m_bConversing = now - m_lastConversation < std::chrono::milliseconds(kConversationMs);
    m_inTurn.clear();
    m_bMoved = false;
    // Those that asked for this turn were ready before anything the set reports now.
    std::vector<std::pair<std::uint64_t, long>> nextTurn;
    nextTurn.swap(m_nextTurn);
    for (const auto &[nId, lEvent] : nextTurn)
        Enqueue(nId, 0, lEvent);
    LookAtSet();
    while (ServeNext()) {
    }
    Q_ASSERT(m_waiting.empty() && m_bulkWaiting.empty());
    return m_bMoved || !m_nextTurn.empty();
}

void CSocketQueue::LookAtSet()
{
    m_poller.Poll([this](std::uint64_t nId, std::uint32_t nEvents) { Enqueue(nId, nEvents, 0); });
}

void CSocketQueue::Enqueue(std::uint64_t nId, std::uint32_t nEvents, long lNextTurn)
{
    const auto it = m_sockets.find(nId);
    if (it == m_sockets.end())
        return;
    // Once a turn: a socket waiting already takes what is reported with it; one served already
    // waits for the next turn (the set reports a socket for as long as it is ready, so what it
    // reports now comes again then).
    const auto [inTurn, bNew] = m_inTurn.emplace(nId, nullptr);
    if (!bNew) {
        if (Waiting *pWaiting = inTurn->second) {
            pWaiting->nEvents |= nEvents;
            if (lNextTurn != 0)
                pWaiting->lNextTurn = lNextTurn;
        }
        return;
    }
    const bool bBulk = it->second.nAttempt == kNoAttempt && it->second.pSocket->IsBulk();
    std::deque<Waiting> &to = bBulk ? m_bulkWaiting : m_waiting;
    to.push_back({nId, nEvents, lNextTurn});
    inTurn->second = &to.back();  // a deque's elements stay where they are as it grows
}

bool CSocketQueue::ServeNext()
{
    std::deque<Waiting> &from = m_waiting.empty() ? m_bulkWaiting : m_waiting;
    if (from.empty())
        return false;
    const Waiting waiting = from.front();
    from.pop_front();
    m_inTurn[waiting.nId] = nullptr;  // served
    const auto it = m_sockets.find(waiting.nId);
    if (it == m_sockets.end())
        return true;  // closed or deleted since it was queued
    CAsyncSocket *pSocket = it->second.pSocket;
    if (it->second.nAttempt != kNoAttempt) {
        pSocket->m_pConnector->AttemptReady(it->second.nAttempt, waiting.nEvents);
    } else {
        pSocket->Serve(waiting.nEvents, waiting.lNextTurn);
    }
    DispatchQueued();
    // A socket that moved a large block took a while: what became ready meanwhile joins the turn.
    pSocket = Lookup(waiting.nId);
    if (pSocket != nullptr && pSocket->IsBulk()) {
        m_bMoved = true;
        LookAtSet();
    } else if (pSocket != nullptr && (waiting.nEvents & EPOLLIN) != 0) {
        // Small messages, a new connection or an end: a conversation goes on.
        m_bConversing = true;
        m_lastConversation = std::chrono::steady_clock::now();
    }
    return true;
}

void CSocketQueue::PostNextTurn(std::uint64_t nId, long lEvent)
{
    AssertInLoopThread();
    Q_ASSERT(m_sockets.count(nId) == 1);
    m_nextTurn.emplace_back(nId, lEvent);
    // Turns running now take it; otherwise the loop is asked for one.
    if (!m_bInTurns)
        ScheduleTurn();
}

void CSocketQueue::ScheduleTurn()
{
    if (m_bTurnScheduled)
        return;
    m_bTurnScheduled = true;
    QMetaObject::invokeMethod(
        &m_context,
        [this] {
            m_bTurnScheduled = false;
            RunTurns();
        },
        Qt::QueuedConnection);
}

void CSocketQueue::Post(std::uint64_t nId, long lEvent, int nErrorCode)
{
    AssertInLoopThread();
    Q_ASSERT(m_sockets.count(nId) == 1);  // only a registered socket is reported
    m_queue.push_back({nId, lEvent, nErrorCode});
    // The running batch picks it up; otherwise (a post from a window command) the loop is asked
    // to.
    if (m_nBatchDepth == 0)
        ScheduleDispatch();
}

void CSocketQueue::NotifiersChanged(std::uint64_t nId)
{
    AssertInLoopThread();
    if (m_nBatchDepth > 0) {
        m_changedNotifiers.insert(nId);
        return;
    }
    if (CAsyncSocket *pSocket = Lookup(nId)) {
        if (const int nError = pSocket->ApplyNotifiers())
            pSocket->Fail(nError);
    }
}

void CSocketQueue::ApplyNotifierChanges()
{
    while (!m_changedNotifiers.empty()) {
        const std::uint64_t nId = *m_changedNotifiers.begin();
        m_changedNotifiers.erase(m_changedNotifiers.begin());
        // A socket that cannot be watched would never hear anything: it fails instead, which
        // posts its last notification.
        if (CAsyncSocket *pSocket = Lookup(nId)) {
            if (const int nError = pSocket->ApplyNotifiers())
                pSocket->Fail(nError);
        }
    }
}

TimerId CSocketQueue::StartTimer(int nMs, std::function<void()> callback)
{
    AssertInLoopThread();
    return m_timers.Start(nMs, std::move(callback));
}

void CSocketQueue::StopTimer(TimerId nTimerId)
{
    AssertInLoopThread();
    m_timers.Stop(nTimerId);
}

void CSocketQueue::BeginBatch()
{
    ++m_nBatchDepth;
    ++m_nBatchCount;
}

void CSocketQueue::EndBatch()
{
    Q_ASSERT(m_nBatchDepth > 0);
    if (m_nBatchDepth == 1)
        Drain();
    --m_nBatchDepth;
    if (m_nBatchDepth == 0)
        ApplyNotifierChanges();
}

void CSocketQueue::RunBatch(const std::function<void()> &fn)
{
    AssertInLoopThread();
    BeginBatch();
    fn();
    EndBatch();
}

void CSocketQueue::DeleteLater(std::unique_ptr<CAsyncSocket> pSocket)
{
    AssertInLoopThread();
    // Closed first: nothing may reach it while it waits to be deleted.
    Q_ASSERT(pSocket->GetSocketHandle() == INVALID_SOCKET);
    // Whoever asks (a handler, a timer, a window command), the object goes only once the call
    // that asked has returned: never while one of its functions may be on the stack.
    m_deleteLater.push_back(std::move(pSocket));
    if (m_nBatchDepth == 0)
        ScheduleDispatch();
}

void CSocketQueue::ScheduleDispatch()
{
    if (m_bDispatchScheduled)
        return;
    m_bDispatchScheduled = true;
    QMetaObject::invokeMethod(
        &m_context,
        [this] {
            m_bDispatchScheduled = false;
            RunBatch([] {});
        },
        Qt::QueuedConnection);
}

void CSocketQueue::DispatchQueued()
{
    Q_ASSERT(m_nBatchDepth == 1);  // handlers run only from the outermost batch, one at a time
    while (!m_queue.empty()) {
        const Notification n = m_queue.front();
        m_queue.pop_front();
        CAsyncSocket *pSocket = Lookup(n.nId);
        if (pSocket == nullptr)
            continue;  // closed or deleted since it was queued
        try {
            pSocket->DispatchNotification(n.lEvent, n.nErrorCode);
        } catch (const std::bad_alloc &) {
            // Out of memory in a handler: that socket's connection cannot go on. It is
            // reported as failed, if it is still there (the handler may have closed it).
            if (CAsyncSocket *pFailed = Lookup(n.nId))
                pFailed->Fail(WSAENOBUFS);
        }
    }
}

void CSocketQueue::Drain()
{
    while (!m_queue.empty() || !m_deleteLater.empty()) {
        DispatchQueued();
        // Objects that ended in a handler go now that no handler runs. Their destructors close
        // no more than what is closed already.
        std::vector<std::unique_ptr<CAsyncSocket>> ended;
        ended.swap(m_deleteLater);
        ended.clear();
    }
}
