#include "platform/socket/socket_queue.h"

#include "platform/socket/async_socket.h"
#include "platform/socket/socket_api.h"

#include <new>

CSocketQueue &CSocketQueue::Instance()
{
    static CSocketQueue queue;
    return queue;
}

CSocketQueue::CSocketQueue()
    : m_poller([this] { SocketsReady(); }),
      m_timers([this](const CTimerQueue::Callback &callback) { RunBatch(callback); })
{}

std::uint64_t CSocketQueue::Register(CAsyncSocket *pSocket)
{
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
    const std::uint64_t nId = m_nNextId++;
    m_sockets.emplace(nId, Watched{pSocket, 0, nAttempt});
    return nId;
}

void CSocketQueue::HandleReplaced(std::uint64_t nId)
{
    const auto it = m_sockets.find(nId);
    if (it != m_sockets.end())
        it->second.nEvents = 0;
}

void CSocketQueue::Unregister(std::uint64_t nId)
{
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
    const auto it = m_sockets.find(nId);
    if (it == m_sockets.end())
        return 0;
    const int nError = m_poller.Watch(nId, hSocket, it->second.nEvents, nEvents);
    if (nError == 0)
        it->second.nEvents = nEvents;
    return nError;
}

void CSocketQueue::SocketsReady()
{
    // Readiness only posts notifications: no handler runs, and no socket goes, until the batch
    // ends.
    RunBatch([this] { PollSockets(); });
}

void CSocketQueue::PollSockets()
{
    m_bulkReady.clear();
    m_attemptsReady.clear();
    m_poller.Poll([this](std::uint64_t nId, std::uint32_t nEvents) {
        const auto it = m_sockets.find(nId);
        if (it == m_sockets.end())
            return;
        CAsyncSocket *pSocket = it->second.pSocket;
        if (it->second.nAttempt != kNoAttempt)
            m_attemptsReady.emplace_back(nId, nEvents);
        else if (pSocket->IsBulk())
            m_bulkReady.emplace_back(nId, nEvents);
        else
            pSocket->Ready(nEvents);
    });
    // An attempt that connects ends its siblings: each is looked up anew.
    for (const auto &[nId, nEvents] : m_attemptsReady) {
        const auto it = m_sockets.find(nId);
        if (it != m_sockets.end())
            it->second.pSocket->AttemptReady(it->second.nAttempt, nEvents);
    }
    for (const auto &[nId, nEvents] : m_bulkReady) {
        if (CAsyncSocket *pSocket = Lookup(nId))
            pSocket->Ready(nEvents);
    }
}

void CSocketQueue::Post(std::uint64_t nId, long lEvent, int nErrorCode)
{
    Q_ASSERT(m_sockets.count(nId) == 1);  // only a registered socket is reported
    m_queue.push_back({nId, lEvent, nErrorCode});
    // The running batch picks it up; otherwise (a post from a window command) the loop is asked
    // to.
    if (m_nBatchDepth == 0)
        ScheduleDispatch();
}

void CSocketQueue::NotifiersChanged(std::uint64_t nId)
{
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
    return m_timers.Start(nMs, std::move(callback));
}

void CSocketQueue::StopTimer(TimerId nTimerId)
{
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
    BeginBatch();
    fn();
    EndBatch();
}

void CSocketQueue::DeleteLater(std::unique_ptr<CAsyncSocket> pSocket)
{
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

void CSocketQueue::Drain()
{
    Q_ASSERT(m_nBatchDepth == 1);  // handlers run only from the outermost batch, one at a time
    while (!m_queue.empty() || !m_deleteLater.empty()) {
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
        // Objects that ended in a handler go now that no handler runs. Their destructors close
        // no more than what is closed already.
        std::vector<std::unique_ptr<CAsyncSocket>> ended;
        ended.swap(m_deleteLater);
        ended.clear();
    }
}
